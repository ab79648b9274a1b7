// The speaker and the CMOS on a powered board. Speaker cases: the three tones
// of the table, an index outside it, and 0 cycles (no port touched); in every
// case interrupts were disabled before the call and are enabled after it, the
// board counts the cycles, and the other bits of port 0x61 survive. CMOS
// cases: memory sizes around the 16-bit limit of the registers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/machine_services.h"
#include "board/board.h"
#include "platform/x86.h"

namespace {

constexpr std::uint16_t kPortB = 0x61;
// Bit 0 gates timer 2 and bit 1 drives the speaker directly. The beep toggles bit 1 with the gate
// held at 0.
constexpr std::uint8_t kTimer2Gate = 0x01;
constexpr std::uint8_t kSpeakerData = 0x02;
constexpr std::uint16_t kCmosIndex = 0x70;
constexpr std::uint16_t kCmosData = 0x71;

// Holds a board with a given memory size. Config is static because it runs in the initializer
// list, before board_ exists, and the size has to be set before the board is constructed.
class PoweredBoard {
 public:
  explicit PoweredBoard(std::uint32_t ramMb) : board_(Config(ramMb)) {}
  board::Board& operator*() { return board_; }
  board::Board* operator->() { return &board_; }

 private:
  static board::BoardConfig Config(std::uint32_t ramMb) {
    board::BoardConfig config;
    config.ramMb = ramMb;
    return config;
  }
  board::Board board_;
};

// --- speaker ---

struct BeepCase {
  std::string name;
  // Index into the tone table. An index outside it, such as 7, must still play the requested
  // number of cycles.
  int tone;
  int cycles;
};

void PrintTo(const BeepCase& c, std::ostream* os) { *os << c.name; }

class SpeakerBeepTest : public ::testing::TestWithParam<BeepCase> {};

TEST_P(SpeakerBeepTest, PlaysCyclesKeepsOtherBitsAndEnablesInterrupts) {
  const BeepCase& c = GetParam();
  PoweredBoard board(4);
  // Bits the speaker does not own, plus the gate that the beep must clear.
  const std::uint8_t others = 0xF4;
  // Leaves 0xF5 in the port. Each period must then write 0xF6 (speaker on, gate off) and 0xF4
  // (speaker off).
  board->Bus().Write8(kPortB, others | kTimer2Gate);
  // Switched on only after the setup write, so the log holds nothing but the beep's own accesses.
  board->Bus().SetLogging(true);
  // Disabled beforehand so that the check after the call shows the beep itself enabled them, even
  // with 0 cycles.
  DisableInterrupts();

  SpeakerBeep(c.tone, c.cycles);

  EXPECT_TRUE(InterruptsEnabled());
  const std::vector<board::IoAccess> log = board->Bus().TakeLog();
  // Stops the test on a mismatch because the loop below reads entries in threes. Four cycles give
  // 12 entries, and 0 cycles give an empty log and no loop pass.
  ASSERT_EQ(log.size(), 3u * static_cast<unsigned>(c.cycles)) << "one read and two writes a period";
  for (size_t i = 0; i < log.size(); i += 3) {
    SCOPED_TRACE("period " + std::to_string(i / 3));
    EXPECT_EQ(log[i].kind, board::IoAccess::Kind::kIn8);
    EXPECT_EQ(log[i + 1].kind, board::IoAccess::Kind::kOut8);
    EXPECT_EQ(log[i + 2].kind, board::IoAccess::Kind::kOut8);
    EXPECT_EQ(log[i].port, kPortB);
    EXPECT_EQ(log[i + 1].port, kPortB);
    EXPECT_EQ(log[i + 2].port, kPortB);
    EXPECT_EQ(log[i + 1].value, others | kSpeakerData) << "speaker on, gate off";
    EXPECT_EQ(log[i + 2].value, others) << "speaker off";
  }
  // Summed over all recorded beeps, so the check holds however the board splits the cycles into
  // entries.
  std::uint32_t counted = 0;
  for (const board::Beep& beep : board->Beeper().Beeps()) {
    counted += beep.cycles;
  }
  EXPECT_EQ(counted, static_cast<std::uint32_t>(c.cycles));
}

INSTANTIATE_TEST_SUITE_P(Tones, SpeakerBeepTest,
                         ::testing::Values(BeepCase{"tone_0", 0, 4}, BeepCase{"tone_1", 1, 3},
                                           BeepCase{"tone_2", 2, 2},
                                           BeepCase{"tone_outside_table", 7, 2},
                                           BeepCase{"zero_cycles_touch_no_port", 1, 0}),
                         [](const auto& info) { return info.param.name; });

// --- CMOS ---

struct CmosCase {
  std::string name;
  std::uint32_t ramMb;
  // Memory above the first megabyte in KB, capped at 0xFFFF: 64 MB gives 65,536 - 1,024 = 0xFC00,
  // while 128 MB would give 0x1FC00, too large for two 8-bit registers.
  unsigned extendedKb;
};

void PrintTo(const CmosCase& c, std::ostream* os) { *os << c.name; }

class CmosTest : public ::testing::TestWithParam<CmosCase> {};

TEST_P(CmosTest, ReadsBothBytesWithNmiLeftEnabled) {
  PoweredBoard board(GetParam().ramMb);
  board->Bus().SetLogging(true);
  EXPECT_EQ(ReadCmosExtMemoryKb(), GetParam().extendedKb);

  const std::vector<board::IoAccess> log = board->Bus().TakeLog();
  ASSERT_EQ(log.size(), 4u);
  // Each register is selected through the index port before its data is read, low byte first: for
  // 64 MB the reads give 0x00, then 0xFC. Bit 7 of the index port masks NMI, so the plain values
  // 0x17 and 0x18 show it stays enabled.
  const board::IoAccess expected[] = {
      {board::IoAccess::Kind::kOut8, kCmosIndex, 0x17},
      {board::IoAccess::Kind::kIn8, kCmosData, static_cast<std::uint16_t>(GetParam().extendedKb & 0xFF)},
      {board::IoAccess::Kind::kOut8, kCmosIndex, 0x18},
      {board::IoAccess::Kind::kIn8, kCmosData, static_cast<std::uint16_t>(GetParam().extendedKb >> 8)},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE("access " + std::to_string(i));
    EXPECT_EQ(log[i].kind, expected[i].kind);
    EXPECT_EQ(log[i].port, expected[i].port);
    EXPECT_EQ(log[i].value, expected[i].value);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CmosTest,
                         ::testing::Values(CmosCase{"ram_64_mb", 64, 0xFC00},
                                           CmosCase{"ram_2_mb", 2, 0x400},
                                           CmosCase{"ram_128_mb_capped_at_16_bits", 128, 0xFFFF}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
