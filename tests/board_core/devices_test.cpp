// The small fixed devices: I/O bus decoding, CMOS, speaker, RAM.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "board/cmos.h"
#include "board/io_bus.h"
#include "board/ram.h"
#include "board/speaker.h"

namespace {

class Register : public board::IoDevice {
 public:
  std::uint8_t Read8(std::uint16_t offset) override { return static_cast<std::uint8_t>(value + offset); }
  void Write8(std::uint16_t, std::uint8_t v) override { value = v; }
  std::uint8_t value = 0x40;
};

TEST(IoBus, undecoded_ports_read_open_bus_and_every_access_is_logged) {
  board::IoBus bus;
  Register device;
  bus.Map(0x3F8, 8, &device);
  bus.SetLogging(true);
  EXPECT_EQ(bus.Read8(0x3F7), 0xFF);
  EXPECT_EQ(bus.Read8(0x400), 0xFF);
  EXPECT_EQ(bus.Read16(0x300), 0xFFFF);
  bus.Write8(0x300, 0x12);  // ignored
  EXPECT_EQ(bus.Read8(0x3F9), 0x41);
  bus.Write8(0x3F8, 0x10);
  EXPECT_EQ(bus.Read16(0x3F8), 0x1010);
  const auto log = bus.TakeLog();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[3].kind, board::IoAccess::Kind::kOut8);
  EXPECT_EQ(log[3].port, 0x300);
  EXPECT_EQ(log[3].value, 0x12);
  EXPECT_TRUE(bus.TakeLog().empty());
}

struct CmosCase {
  const char* name;
  std::uint32_t ramMb;
  std::uint16_t extendedKb;
};
void PrintTo(const CmosCase& c, std::ostream* out) { *out << c.name; }

class CmosMemory : public ::testing::TestWithParam<CmosCase> {};

TEST_P(CmosMemory, extended_memory_registers_follow_the_ram_size) {
  board::Cmos cmos(GetParam().ramMb);
  board::IoBus bus;
  bus.Map(0x70, 2, &cmos);
  // As the loader reads it: index without the NMI bit, low byte then high byte.
  bus.Write8(0x70, 0x17);
  const int low = bus.Read8(0x71);
  bus.Write8(0x70, 0x18);
  const int high = bus.Read8(0x71);
  EXPECT_EQ(high * 256 + low, GetParam().extendedKb);
  bus.Write8(0x70, 0x80 | 0x30);  // the NMI bit is not part of the index
  EXPECT_EQ(bus.Read8(0x71), GetParam().extendedKb & 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CmosMemory,
                         ::testing::Values(CmosCase{"default_64mb", 64, 0xFC00},
                                           CmosCase{"one_mb_has_none", 1, 0},
                                           CmosCase{"four_mb", 4, 3072},
                                           CmosCase{"over_16_bits_is_capped", 65, 0xFFFF}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cmos, other_registers_keep_what_is_written) {
  board::Cmos cmos(64);
  cmos.Write8(0, 0x40);
  cmos.Write8(1, 0x5A);
  EXPECT_EQ(cmos.Read8(1), 0x5A);
  EXPECT_EQ(cmos.Register(0x40), 0x5A);
}

// Plays a tone as the loader does: on (bit 1 set, bit 0 clear), off (both clear).
void Tone(board::Speaker& speaker, int cycles) {
  for (int cycle = 0; cycle < cycles; ++cycle) {
    const std::uint8_t port = speaker.Read8(0);
    speaker.Write8(0, static_cast<std::uint8_t>((port & ~0x01) | 0x02));
    speaker.Write8(0, static_cast<std::uint8_t>(port & ~0x03));
  }
}

// What comes between two tones, and whether the second is a beep of its own.
// At scale 100 a host millisecond is 100 board ms, so each silence below is
// well past the speaker's gap however slow the machine is.
enum class Between { kLoaderSleeps, kLoaderTimedWait, kHostPreempts, kOtherThreadPlays };

struct GapCase {
  const char* name;
  Between between;
  std::size_t beeps;
};

class SpeakerGapTest : public ::testing::TestWithParam<GapCase> {};

TEST_P(SpeakerGapTest, only_a_pause_of_the_player_splits_a_beep) {
  const GapCase& c = GetParam();
  const board::Clock clock(100.0);
  board::Speaker speaker(clock);
  std::vector<std::uint32_t> heard;  // start of each beep, as the listener heard it
  speaker.OnBeep([&heard, &speaker](std::size_t number, const board::Beep& beep) {
    EXPECT_EQ(number, heard.size() + 1);
    EXPECT_TRUE(speaker.On()) << "heard as it starts";
    heard.push_back(beep.startMs);
  });
  speaker.Write8(0, 0xF0);  // bits the loader does not own
  Tone(speaker, 500);
  switch (c.between) {
    case Between::kLoaderSleeps:
      clock.SleepMs(300);
      break;
    case Between::kLoaderTimedWait:
      std::this_thread::sleep_until(clock.HostDeadline(300'000));
      break;
    case Between::kHostPreempts:  // a busy-wait tone whose thread lost the processor
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      break;
    case Between::kOtherThreadPlays:
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::thread([&speaker] { Tone(speaker, 3); }).join();
      break;
  }
  if (c.between != Between::kOtherThreadPlays) Tone(speaker, 3);

  const auto beeps = speaker.Beeps();
  ASSERT_EQ(beeps.size(), c.beeps);
  ASSERT_EQ(heard.size(), c.beeps);
  EXPECT_EQ(beeps.front().cycles, c.beeps == 1 ? 503u : 500u);
  EXPECT_EQ(beeps.back().cycles, c.beeps == 1 ? 503u : 3u);
  for (std::size_t i = 0; i < beeps.size(); ++i) EXPECT_EQ(heard[i], beeps[i].startMs);
  EXPECT_EQ(speaker.Read8(0), 0xF0);  // other bits kept as written
  EXPECT_FALSE(speaker.On());
}

INSTANTIATE_TEST_SUITE_P(Speaker, SpeakerGapTest,
                         ::testing::Values(GapCase{"loader_sleeps", Between::kLoaderSleeps, 2},
                                           GapCase{"loader_timed_wait", Between::kLoaderTimedWait, 2},
                                           GapCase{"host_preempts_the_tone", Between::kHostPreempts, 1},
                                           GapCase{"other_thread_plays", Between::kOtherThreadPlays, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ram, sized_by_the_configuration_and_open_bus_beyond) {
  board::Ram ram(4);
  EXPECT_EQ(ram.Size(), 4u * 1024 * 1024);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(ram.Data()) % 4096, 0u);
  EXPECT_NE(ram.At(board::Ram::kLoadWindowBase, board::Ram::kLoadWindowEnd - board::Ram::kLoadWindowBase), nullptr);
  EXPECT_EQ(ram.At(ram.Size() - 1, 2), nullptr);
  EXPECT_EQ(ram.At(0xFFFFFFFFu, 0xFFFFFFFFu), nullptr);  // no wrap around 4 GB
  ram.WriteByte(ram.Size(), 1);
  EXPECT_EQ(ram.ReadByte(ram.Size()), 0xFF);
  EXPECT_EQ(ram.ReadByte(0), 0);
}

TEST(Clock, starts_at_the_configured_tick_and_wraps) {
  const board::Clock clock(1.0, 0xFFFFFFF0u);
  EXPECT_GE(clock.NowMs(), 0xFFFFFFF0u);
  const board::Clock fast(1000.0, 0xFFFFFFF0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // 5 board seconds
  EXPECT_LT(fast.NowMs(), 0xFFFFFFF0u);
  EXPECT_GE(fast.NowMicros(), 0xFFFFFFF0ull * 1000u + 5000000u);
}

}  // namespace
