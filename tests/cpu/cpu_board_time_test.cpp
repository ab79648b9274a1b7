// Board time driven by the processor: a guest programs the 8254 for a 1 ms
// tick and reports each tick on a port from its handler, waiting for the
// ticks in HLT or spinning on the count. Closed, two runs report the same
// ticks at the same board times, a tick a period apart, however long the
// run and however busy the host; spinning moves board time too. Paced, board
// time is never ahead of the host's. And a halt with no timer armed still
// wakes for a request from another thread, or for a stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "board/clock.h"
#include "board/event_loop.h"
#include "board/io_device.h"
#include "board/pit8254.h"
#include "board/pit8254_regs.h"
#include "board/processor_time.h"
#include "tests/cpu/cpu_runner.h"
#include "tests/cpu/interrupt_guest.h"
#include "tests/eventually.h"

namespace {

namespace pit = board::pit;
using board::CpuRunResult;
using board::CpuStop;
using board::Pacing;
using board::TimeDrive;
using board::X86Cpu;
using cputest::InterruptGuest;
using cputest::Slot;
using cputest::SlotAddress;
using testwait::Eventually;

constexpr std::uint32_t kTimerVector = 0x20;
constexpr std::uint32_t kPowerOnTimerVector = 8;  // line 0 as the controllers power on
constexpr std::uint8_t kIcw1EdgeCascadeWithIcw4 = 0x11;
constexpr std::uint8_t kIcw3SlaveOnLine2 = 0x04;
constexpr std::uint8_t kIcw4X86 = 0x01;
constexpr std::uint8_t kMaskAllButLine0 = 0xFE;
constexpr std::uint16_t kTimerCount = 1193;  // 1 kHz
constexpr std::uint16_t kEventPort = 0x80;   // where the guest reports (a PC's POST port)
constexpr std::uint8_t kStartEvent = 0xFF;   // the guest's first report: the timer is programmed
constexpr std::uint32_t kByteMask = 0xFF;
constexpr int kBitsPerByte = 8;
constexpr double kNanosPerSecond = 1e9;
// Where in its wait a tick finds the guest moves its report by less than a
// port cycle (a spin's round trip is a few bytes of code).
constexpr double kTickJitterNanos = board::kBoardNanosPerPortCycle;

std::string Set(const char* name, std::uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, ".set %s, 0x%X\n", name, value);
  return line;
}

// Sets the 8259s up as a kernel does and counter 0 as a 1 kHz rate
// generator, reports kStartEvent, then waits as `wait` does until the
// handler has counted TICKS; the handler reports the count at each tick.
std::string TickGuest(const std::string& wait, std::uint32_t ticks) {
  return Set("PIC_DATA", board::PicPair::kMasterBase + 1) + Set("ICW1", kIcw1EdgeCascadeWithIcw4) +
         Set("ICW2", kTimerVector) + Set("ICW3", kIcw3SlaveOnLine2) + Set("ICW4", kIcw4X86) +
         Set("MASK", kMaskAllButLine0) + Set("PIT_CONTROL", pit::kBasePort + pit::kControl) +
         Set("PIT_COUNTER0", pit::kBasePort + pit::kCounter0) +
         Set("RATE_GENERATOR", pit::ControlWord(0, pit::kAccessLowHigh, pit::kModeRateGenerator)) +
         Set("COUNT_LOW", kTimerCount & kByteMask) + Set("COUNT_HIGH", kTimerCount >> kBitsPerByte) +
         Set("TICKS", ticks) + Set("EVENT", kEventPort) + Set("START", kStartEvent) +
         "lidt [IDTR]\n"
         "mov al, ICW1\nout PIC_COMMAND, al\n"
         "mov al, ICW2\nout PIC_DATA, al\n"
         "mov al, ICW3\nout PIC_DATA, al\n"
         "mov al, ICW4\nout PIC_DATA, al\n"
         "mov al, MASK\nout PIC_DATA, al\n"
         "mov al, RATE_GENERATOR\nout PIT_CONTROL, al\n"
         "mov al, COUNT_LOW\nout PIT_COUNTER0, al\n"
         "mov al, COUNT_HIGH\nout PIT_COUNTER0, al\n"
         "mov al, START\nout EVENT, al\n"
         "sti\n" +
         wait +
         "cli\nhlt\n" + Slot(0) +
         "inc dword ptr [COUNT]\n"
         "mov eax, [COUNT]\n"
         "out EVENT, al\n"
         "mov al, EOI\n"
         "out PIC_COMMAND, al\n"
         "iret\n";
}

const std::string kHaltingWait = "wait: hlt\ncmp dword ptr [COUNT], TICKS\njb wait\n";
const std::string kSpinningWait = "spin: cmp dword ptr [COUNT], TICKS\njb spin\n";

struct Report {
  std::uint64_t boardNanos;  // since the guest's first report
  std::uint8_t value;
  bool operator==(const Report&) const = default;
};

// The guest's reports, stamped in board time; also whether any came while
// board time was ahead of the host's reading.
class Recorder final : public board::IoDevice {
 public:
  explicit Recorder(const board::Clock& clock) : clock_(clock) {}
  std::uint8_t Read8(std::uint16_t) override { return 0; }
  void Write8(std::uint16_t, std::uint8_t value) override {
    const std::uint64_t now = clock_.NowNanos();
    if (now > clock_.HostNanos()) ++ahead_;
    if (reports_.empty()) start_ = now;
    reports_.push_back({now - start_, value});
  }
  [[nodiscard]] const std::vector<Report>& Reports() const { return reports_; }
  [[nodiscard]] int Ahead() const { return ahead_; }

 private:
  const board::Clock& clock_;
  std::uint64_t start_ = 0;
  std::vector<Report> reports_;
  int ahead_ = 0;
};

// Passes a port window on to the device of the current run: the bus maps a
// window once, each run brings its own timer and recorder.
class Socket final : public board::IoDevice {
 public:
  std::uint8_t Read8(std::uint16_t offset) override { return device->Read8(offset); }
  void Write8(std::uint16_t offset, std::uint8_t value) override { device->Write8(offset, value); }
  board::IoDevice* device = nullptr;
};

class BoardTimeTest : public InterruptGuest {
 protected:
  // One power-on's clock, loop and timer.
  struct Rig {
    explicit Rig(double scale, board::PicPair& pic)
        : clock(scale), loop(clock), timer(loop, [&pic](bool level) { pic.SetLine(pit::kSystemTimerIrq, level); }),
          recorder(clock) {}
    board::Clock clock;
    board::EventLoop loop;
    board::Pit8254 timer;
    Recorder recorder;
  };

  BoardTimeTest() {
    bus_.Map(pit::kBasePort, pit::kPortCount, &timerSocket_);
    bus_.Map(kEventPort, 1, &recorderSocket_);
    SetGate(kTimerVector, SlotAddress(0));
  }

  // Runs the guest on a fresh rig whose time the processor drives.
  CpuRunResult RunDriven(const std::string& guest, double scale, TimeDrive drive) {
    cpu_.reset();  // drives the previous rig's time
    rig_ = std::make_unique<Rig>(scale, pic_);
    timerSocket_.device = &rig_->timer;
    recorderSocket_.device = &rig_->recorder;
    std::memset(ram_.Data() + cputest::kCount, 0, sizeof(std::uint32_t));
    X86Cpu& cpu = Load(guest);
    cpu.DriveBoardTime(rig_->clock, rig_->loop, drive);
    return cpu.Run();
  }

  Socket timerSocket_;
  Socket recorderSocket_;
  std::unique_ptr<Rig> rig_;
};

struct WaitCase {
  std::string name;
  std::string wait;
  std::uint32_t ticks;
  double scale;  // for the paced run
};
std::ostream& operator<<(std::ostream& out, const WaitCase& c) { return out << c.name; }

class BoardTimeWaitTest : public BoardTimeTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(BoardTimeWaitTest, closed_runs_repeat_the_same_ticks_at_the_same_board_times) {
  const WaitCase& c = GetParam();
  std::vector<std::vector<Report>> runs;
  for (int run = 0; run < 2; ++run) {
    const CpuRunResult result = RunDriven(TickGuest(c.wait, c.ticks), 1.0, {});
    ASSERT_EQ(result.stop, CpuStop::kHalted) << result.detail;
    runs.push_back(rig_->recorder.Reports());
  }
  EXPECT_EQ(runs[0], runs[1]);

  const std::vector<Report>& reports = runs[0];
  ASSERT_EQ(reports.size(), c.ticks + 1);
  const double period = kTimerCount * kNanosPerSecond / pit::kInputClockHz;
  for (std::size_t i = 1; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].value, static_cast<std::uint8_t>(i));
    // The first tick a period after the timer was programmed, each next one
    // a period later: board time neither stood still nor ran past a tick.
    const double since = static_cast<double>(reports[i].boardNanos - (i == 1 ? 0 : reports[i - 1].boardNanos));
    EXPECT_NEAR(since, period, kTickJitterNanos) << "tick " << i;
  }
}

TEST_P(BoardTimeWaitTest, paced_run_never_gets_ahead_of_host_time) {
  const WaitCase& c = GetParam();
  const CpuRunResult result = RunDriven(TickGuest(c.wait, c.ticks), c.scale, {.pacing = Pacing::kHostLine});
  ASSERT_EQ(result.stop, CpuStop::kHalted) << result.detail;
  EXPECT_EQ(rig_->recorder.Reports().size(), c.ticks + 1);
  EXPECT_EQ(rig_->recorder.Ahead(), 0);
  EXPECT_LE(rig_->clock.NowNanos(), rig_->clock.HostNanos());
}

// Halting, a long closed run passes many board seconds without taking as
// many host seconds (a tick a round); spinning, the code's own cost moves
// board time, slower than the host at that scale, so pacing makes it sleep.
INSTANTIATE_TEST_SUITE_P(Waits, BoardTimeWaitTest,
                         testing::Values(WaitCase{"halting", kHaltingWait, 3000, 10.0},
                                         WaitCase{"spinning", kSpinningWait, 20, 0.05}),
                         testing::PrintToStringParamName());

// Nothing armed: the halt waits for the host. A request from another thread
// ends that wait; so does a stop, after which the next run waits on.
TEST_F(BoardTimeTest, halt_with_no_timer_armed_waits_for_a_request_or_a_stop) {
  rig_ = std::make_unique<Rig>(1.0, pic_);
  recorderSocket_.device = &rig_->recorder;
  X86Cpu& cpu = Load("lidt [IDTR]\nsti\nhlt\ninc dword ptr [MARK]\ncli\nhlt\n" + Slot(0) +
                     "inc dword ptr [COUNT]\nmov al, EOI\nout PIC_COMMAND, al\niret\n");
  SetGate(kPowerOnTimerVector, SlotAddress(0));
  cpu.DriveBoardTime(rig_->clock, rig_->loop, {});
  {
    cputest::Runner runner(cpu);
    ASSERT_TRUE(Eventually([&] { return cpu.WaitingForInterrupt(); }));
    cpu.RequestStop();
    EXPECT_EQ(runner.Join().stop, CpuStop::kStopRequested);
  }
  EXPECT_EQ(Word(cputest::kMark), 0u);
  const std::uint64_t halted = rig_->clock.NowNanos();

  cputest::Runner runner(cpu);
  ASSERT_TRUE(Eventually([&] { return cpu.WaitingForInterrupt(); }));
  pic_.SetLine(pit::kSystemTimerIrq, true);
  pic_.SetLine(pit::kSystemTimerIrq, false);
  const CpuRunResult result = runner.Join();
  EXPECT_EQ(result.stop, CpuStop::kHalted) << result.detail;
  EXPECT_EQ(Word(cputest::kCount), 1u);
  EXPECT_EQ(Word(cputest::kMark), 1u);
  // Closed, a wait for the host is no board time: only the handler's work
  // (its one port cycle, the end of interrupt, and a few bytes of code).
  constexpr std::uint64_t kHandlerPortCycles = 1;
  EXPECT_LT(rig_->clock.NowNanos() - halted, kHandlerPortCycles * board::kBoardNanosPerPortCycle + kTickJitterNanos);
}

}  // namespace
