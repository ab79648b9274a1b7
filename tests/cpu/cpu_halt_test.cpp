// HLT on the processor with an interrupt controller: with IF set it waits,
// without spinning, until a request comes, takes it and goes on after the
// HLT (also when the request came right after STI, in its shadow); a stop
// request ends the wait and the next run waits on; with nothing that could
// wake it, HLT still ends the run. And the whole path at once: the 8254
// ticking into the 8259, counted by the guest's handler, in board time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "board/clock.h"
#include "board/event_loop.h"
#include "board/pit8254.h"
#include "board/pit8254_regs.h"
#include "tests/cpu/cpu_runner.h"
#include "tests/cpu/interrupt_guest.h"
#include "tests/eventually.h"

namespace {

using testwait::Eventually;

using namespace std::chrono_literals;
namespace x86 = board::x86;
namespace pit = board::pit;
using board::CpuRunResult;
using board::CpuStop;
using board::X86Cpu;
using cputest::InterruptGuest;
using cputest::Runner;
using cputest::Slot;
using cputest::SlotAddress;

constexpr int kTimerLine = 0;
constexpr std::uint32_t kPowerOnTimerVector = 8;  // line 0 as the controllers power on

// Counts its entries and ends the interrupt at the controller.
const std::string kCountingHandler = Slot(0) +
                                     "inc dword ptr [COUNT]\n"
                                     "mov al, EOI\n"
                                     "out PIC_COMMAND, al\n"
                                     "iret\n";
// Waits for one interrupt, marks that it went on, and stops.
const std::string kHaltOnce = "lidt [IDTR]\nsti\nhlt\ninc dword ptr [MARK]\ncli\nhlt\n" + kCountingHandler;

class HaltTest : public InterruptGuest {
 protected:
  void RaiseTimerLine() {
    pic_.SetLine(kTimerLine, true);
    pic_.SetLine(kTimerLine, false);
  }
};

TEST_F(HaltTest, hlt_with_interrupts_enabled_waits_for_a_request) {
  SetGate(kPowerOnTimerVector, SlotAddress(0));
  X86Cpu& cpu = Load(kHaltOnce);
  Runner runner(cpu);
  ASSERT_TRUE(Eventually([&] { return cpu.WaitingForInterrupt(); }));
  EXPECT_FALSE(runner.Done());
  EXPECT_EQ(Word(cputest::kMark), 0u);
  RaiseTimerLine();
  const CpuRunResult result = runner.Join();
  EXPECT_EQ(result.stop, CpuStop::kHalted) << result.detail;
  EXPECT_EQ(Word(cputest::kCount), 1u);
  EXPECT_EQ(Word(cputest::kMark), 1u);  // went on after the HLT
  EXPECT_FALSE(cpu.WaitingForInterrupt());
}

// A request already waiting when STI runs is taken at the HLT right after
// it, which then goes on: taken before the HLT, it would leave the HLT
// waiting for a second one.
TEST_F(HaltTest, request_pending_at_sti_wakes_the_hlt_in_its_shadow) {
  SetGate(kPowerOnTimerVector, SlotAddress(0));
  X86Cpu& cpu = Load(kHaltOnce);
  RaiseTimerLine();
  Runner runner(cpu);
  ASSERT_TRUE(Eventually([&] { return runner.Done() || cpu.WaitingForInterrupt(); }));
  if (!runner.Done()) cpu.RequestStop();
  const CpuRunResult result = runner.Join();
  EXPECT_EQ(result.stop, CpuStop::kHalted) << board::CpuStopName(result.stop);
  EXPECT_EQ(Word(cputest::kCount), 1u);
  EXPECT_EQ(Word(cputest::kMark), 1u);
}

TEST_F(HaltTest, stop_request_ends_the_wait_and_the_next_run_waits_on) {
  SetGate(kPowerOnTimerVector, SlotAddress(0));
  X86Cpu& cpu = Load(kHaltOnce);
  CpuRunResult stopped;
  {
    Runner runner(cpu);
    ASSERT_TRUE(Eventually([&] { return cpu.WaitingForInterrupt(); }));
    cpu.RequestStop();
    stopped = runner.Join();
  }
  EXPECT_EQ(stopped.stop, CpuStop::kStopRequested);
  EXPECT_EQ(Bytes(stopped.eip - 1, 1), std::vector<std::uint8_t>{x86::kOpcodeHlt});  // just after the HLT
  EXPECT_EQ(Word(cputest::kMark), 0u);

  Runner again(cpu);
  ASSERT_TRUE(Eventually([&] { return cpu.WaitingForInterrupt(); }));
  RaiseTimerLine();
  EXPECT_EQ(again.Join().stop, CpuStop::kHalted);
  EXPECT_EQ(Word(cputest::kCount), 1u);
  EXPECT_EQ(Word(cputest::kMark), 1u);
}

struct EndCase {
  std::string name;
  std::string source;
  bool interruptsAtStop;
};
std::ostream& operator<<(std::ostream& out, const EndCase& c) { return out << c.name; }

class HaltEndTest : public HaltTest, public testing::WithParamInterface<EndCase> {};

// A request is pending, but it cannot be taken: the HLT ends the run.
TEST_P(HaltEndTest, hlt_that_nothing_can_wake_ends_the_run) {
  SetGate(kPowerOnTimerVector, SlotAddress(0));
  X86Cpu& cpu = Load(GetParam().source + kCountingHandler);
  RaiseTimerLine();
  const CpuRunResult result = cpu.Run();
  EXPECT_EQ(result.stop, CpuStop::kHalted);
  EXPECT_EQ(result.interruptsEnabled, GetParam().interruptsAtStop);
  EXPECT_EQ(Word(cputest::kCount), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, HaltEndTest,
                         testing::Values(EndCase{"interrupts_disabled", "lidt [IDTR]\ncli\nhlt\n", false},
                                         EndCase{"no_idt_loaded", "sti\nhlt\n", true}),
                         testing::PrintToStringParamName());

// The guest sets the 8259s up as a kernel does (line 0 on vector 0x20, the
// rest masked), programs counter 0 as a rate generator and halts until its
// handler has counted at least kTicks interrupts.
constexpr std::uint32_t kTimerVector = 0x20;
constexpr std::uint8_t kIcw1EdgeCascadeWithIcw4 = 0x11;
constexpr std::uint8_t kIcw3SlaveOnLine2 = 0x04;
constexpr std::uint8_t kIcw4X86 = 0x01;
constexpr std::uint8_t kMaskAllButLine0 = 0xFE;
constexpr std::uint16_t kTimerCount = 1193;  // 1 kHz
constexpr std::uint32_t kTicks = 20;
constexpr double kTimeScale = 10;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr int kBitsPerByte = 8;

std::string Set(const char* name, std::uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, ".set %s, 0x%X\n", name, value);
  return line;
}

TEST_F(HaltTest, timer_interrupts_counted_by_the_guest_in_board_time) {
  board::Clock clock(kTimeScale);
  board::EventLoop loop(clock);
  board::Pit8254 timer(loop, [this](bool level) { pic_.SetLine(pit::kSystemTimerIrq, level); });
  bus_.Map(pit::kBasePort, pit::kPortCount, &timer);
  SetGate(kTimerVector, SlotAddress(0));
  const std::string symbols =
      Set("PIC_DATA", board::PicPair::kMasterBase + 1) + Set("ICW1", kIcw1EdgeCascadeWithIcw4) +
      Set("ICW2", kTimerVector) + Set("ICW3", kIcw3SlaveOnLine2) + Set("ICW4", kIcw4X86) +
      Set("MASK", kMaskAllButLine0) + Set("PIT_CONTROL", pit::kBasePort + pit::kControl) +
      Set("PIT_COUNTER0", pit::kBasePort + pit::kCounter0) +
      Set("RATE_GENERATOR", pit::ControlWord(0, pit::kAccessLowHigh, pit::kModeRateGenerator)) +
      Set("COUNT_LOW", kTimerCount & kByteMask) + Set("COUNT_HIGH", kTimerCount >> kBitsPerByte) +
      Set("TICKS", kTicks);
  X86Cpu& cpu = Load(symbols +
                     "lidt [IDTR]\n"
                     "mov al, ICW1\nout PIC_COMMAND, al\n"
                     "mov al, ICW2\nout PIC_DATA, al\n"
                     "mov al, ICW3\nout PIC_DATA, al\n"
                     "mov al, ICW4\nout PIC_DATA, al\n"
                     "mov al, MASK\nout PIC_DATA, al\n"
                     "mov al, RATE_GENERATOR\nout PIT_CONTROL, al\n"
                     "mov al, COUNT_LOW\nout PIT_COUNTER0, al\n"
                     "mov al, COUNT_HIGH\nout PIT_COUNTER0, al\n"
                     "sti\n"
                     "wait: hlt\n"
                     "cmp dword ptr [COUNT], TICKS\n"
                     "jb wait\n"
                     "cli\nhlt\n" +
                     kCountingHandler);
  const std::uint64_t start = loop.NowNanos();
  Runner runner(cpu);
  ASSERT_TRUE(Eventually([&] { return runner.Done(); })) << "ticks stopped coming";
  const CpuRunResult result = runner.Join();
  const std::uint64_t end = loop.NowNanos();
  EXPECT_EQ(result.stop, CpuStop::kHalted) << result.detail;
  // Ticks that came while the handler ran are taken before the guest looks
  // again, so it may count past kTicks; never more than the timer gave.
  EXPECT_GE(Word(cputest::kCount), kTicks);
  EXPECT_LE(Word(cputest::kCount), timer.Ticks());
  // No tick comes early: kTicks periods of board time at least.
  EXPECT_GE(static_cast<double>(end - start), kTicks * kTimerCount * 1e9 / pit::kInputClockHz);
}

}  // namespace
