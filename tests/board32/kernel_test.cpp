// The board's 32-bit kernel on the board's processor, a scenario a run:
// the guest image (the kernel and tests/board32/guest) is placed in RAM as
// its sections lie, started on its boot stack with the scenario's number,
// and runs with the 8259 pair, the 8254 on IRQ 0 and a probe device whose
// text port records the transcript and whose doorbell pulses an interrupt
// line. Each scenario ends with "end" and a halt with interrupts off; one
// more, whose first thread sleeps for ever, shows the idle thread halting.
//
// The cases: equal threads preempting each other on the timer alone; a
// suspended thread's exit code, a stale handle; thread and stack slots
// coming back after each end, early close or not, and running out; a raised thread keeping a
// lower one off the processor, Sleep(0) handing it to an equal; timed
// waits and sleeps lasting their ticks; auto-reset events waking the
// longest waiter only, manual-reset ones all (a timed waiter among them);
// a recursive mutex refusing a stranger's release and passing to its
// waiter at the last release; wait-any taking the lowest signalled index;
// the switch to a woken thread at the outermost LeaveInterrupt (not the
// inner one) or, without a bracket, on the way out of the trap; a line of
// the second controller on its vector; the save record; the loader's
// framework (tasks, a self-deleting task, a recursive lock) on the kernel;
// the fault guard, nested, in a handler and under a task; exceptions reaching the hook and resuming.
//
// Orders in the transcripts follow from priorities and wake-ups; board
// time only bounds waits from below, counted by the guest in ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "board/cpu.h"
#include "board/event_loop.h"
#include "board/io_bus.h"
#include "board/pic.h"
#include "board/pit8254.h"
#include "board/pit8254_regs.h"
#include "board/ram.h"
#include "image/pe_headers.h"
#include "tests/board32/guest_layout.h"

namespace {

using namespace std::chrono_literals;
using board32test::Scenario;

constexpr std::uint32_t kImageBase = MR417_BOARD32_GUEST_BASE;
// Board time as fast as the host's: the scenarios' waits are short, and a
// faster clock would only crowd more ticks between the guest's instructions.
constexpr double kTimeScale = 1.0;
// Only a broken kernel takes this long (host time): it hangs.
constexpr auto kHangLimit = 120s;

// The probe: the transcript port, the doorbell and the alarm. It notes the
// board time of every line of the transcript.
constexpr std::uint16_t kTextOffset = 0;
constexpr std::uint16_t kDoorbellOffset = 1;
constexpr std::uint64_t kNanosPerMs = 1000000;
static_assert(board32test::kDoorbellPort == board32test::kTextPort + kDoorbellOffset);
static_assert(board32test::kAlarmPort == board32test::kDoorbellPort + 1);

class Probe : public board::IoDevice {
 public:
  Probe(board::PicPair& pic, board::EventLoop& loop) : pic_(pic), loop_(loop) {
    alarm_ = loop_.AddTimer([this] { Ring(board32test::kDoorbellLine); });
  }
  ~Probe() override { loop_.Remove(alarm_); }
  std::uint8_t Read8(std::uint16_t) override { return board::IoBus::kOpenBus; }
  void Write8(std::uint16_t offset, std::uint8_t value) override {
    if (offset == kTextOffset) {
      std::lock_guard hold(lock_);
      text_ += static_cast<char>(value);
      if (value == '\n') lineTimes_.push_back(loop_.NowNanos());
    } else if (offset == kDoorbellOffset) {
      Ring(value);
    } else {
      loop_.Arm(alarm_, loop_.NowNanos() + value * kNanosPerMs);
    }
  }
  std::string Text() {
    std::lock_guard hold(lock_);
    return text_;
  }
  // Board time (ns) at the end of each line of the transcript.
  std::vector<std::uint64_t> LineTimes() {
    std::lock_guard hold(lock_);
    return lineTimes_;
  }

 private:
  void Ring(int line) {
    pic_.SetLine(line, true);
    pic_.SetLine(line, false);
  }

  board::PicPair& pic_;
  board::EventLoop& loop_;
  board::EventLoop::Id alarm_ = 0;
  std::mutex lock_;
  std::string text_;
  std::vector<std::uint64_t> lineTimes_;
};

std::vector<std::uint8_t> ReadGuest() {
  std::ifstream in(MR417_BOARD32_GUEST, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ScenarioCase {
  std::string name;
  Scenario scenario;
  std::string transcript;
};
std::ostream& operator<<(std::ostream& out, const ScenarioCase& c) { return out << c.name; }

// The board's parts, the guest placed in RAM and its processor running on
// a thread of its own.
class KernelGuestTest : public testing::Test {
 protected:
  KernelGuestTest() {
    bus_.Map(board::PicPair::kMasterBase, board::PicPair::kPortCount, &pic_.MasterPorts());
    bus_.Map(board::PicPair::kSlaveBase, board::PicPair::kPortCount, &pic_.SlavePorts());
    bus_.Map(board::pit::kBasePort, board::pit::kPortCount, &timer_);
    bus_.Map(board32test::kTextPort, board32test::kProbePorts, &probe_);
  }
  ~KernelGuestTest() override {
    if (runner_.joinable()) {
      cpu_->RequestStop();
      runner_.join();
    }
  }

  // Starts the guest on scenario; false (with a failure) when it cannot.
  // Driven, the processor's work and halts move board time, not the host.
  bool Start(Scenario scenario, bool drivenTime = false) {
    const std::vector<std::uint8_t> image = ReadGuest();
    std::uint32_t entry = 0;
    if (image.empty() || !Place(image, &entry)) {
      ADD_FAILURE() << "no guest image at " << MR417_BOARD32_GUEST;
      return false;
    }
    cpu_ = std::make_unique<board::X86Cpu>(ram_, bus_);
    cpu_->ConnectInterruptController(pic_);
    if (drivenTime) cpu_->DriveBoardTime(clock_, loop_);
    if (!cpu_->CallWithStack(entry, board32test::kBootStackTop, static_cast<std::uint32_t>(scenario), false)) {
      ADD_FAILURE() << "the boot stack is not in RAM";
      return false;
    }
    runner_ = std::thread([this] {
      result_ = cpu_->Run();
      done_ = true;
    });
    return true;
  }

  // Waits (host time, generous: only a hung guest takes this long) until
  // condition holds; false when it never did.
  template <class Condition>
  bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // Stops the processor unless it stopped by itself; how the run ended.
  board::CpuRunResult Finish() {
    if (!done_) cpu_->RequestStop();
    runner_.join();
    return result_;
  }

  [[nodiscard]] static bool HaveGuest() { return !std::string(MR417_BOARD32_GUEST).empty(); }

  board::Ram ram_{board32test::kRamMb};
  board::IoBus bus_;
  board::PicPair pic_;
  board::Clock clock_{kTimeScale};
  board::EventLoop loop_{clock_};
  board::Pit8254 timer_{loop_, [this](bool level) { pic_.SetLine(board::pit::kSystemTimerIrq, level); }};
  Probe probe_{pic_, loop_};
  std::unique_ptr<board::X86Cpu> cpu_;
  std::thread runner_;
  std::atomic<bool> done_{false};
  board::CpuRunResult result_;

 private:
  // Places each section at its address; false when the image is not one.
  bool Place(const std::vector<std::uint8_t>& image, std::uint32_t* entry) {
    PeHeaders headers;
    if (WalkPeHeaders(image.data(), static_cast<std::uint32_t>(image.size()), &headers) != PeWalkStatus::kOk) {
      return false;
    }
    for (std::uint32_t i = 0; i < headers.sectionCount; ++i) {
      const PeSection section = ReadPeSection(image.data(), headers, i);
      const std::uint32_t size = std::min(section.rawSize, section.virtualSize);
      std::uint8_t* at = ram_.At(kImageBase + section.virtualAddress, section.virtualSize);
      if (at == nullptr || section.rawOffset + size > image.size()) return false;
      std::copy_n(image.begin() + section.rawOffset, size, at);
    }
    *entry = kImageBase + headers.entryPoint;
    return true;
  }
};

// With nothing to run, the idle thread halts: the processor waits for the
// next tick without using the host's.
TEST_F(KernelGuestTest, idle_board_halts_between_ticks) {
  if (!HaveGuest()) GTEST_SKIP() << "no i686-w64-mingw32-g++: no guest image";
  ASSERT_TRUE(Start(Scenario::kIdle));
  const auto halted = [&] { return probe_.Text() == "sleeping for ever\n" && cpu_->WaitingForInterrupt(); };
  EXPECT_TRUE(Eventually([&] { return done_ || halted(); })) << "transcript:\n" << probe_.Text();
  EXPECT_FALSE(done_) << result_.detail;
  EXPECT_EQ(Finish().stop, board::CpuStop::kStopRequested);
}

// Two threads that poll with Sleep(0) and find nothing pause, so the
// processor halts (a spinning pair never would, however long the test
// looks); an interrupt ends the pauses and each poll sees its flag in turn.
TEST_F(KernelGuestTest, polls_with_nothing_new_pause_until_an_interrupt) {
  if (!HaveGuest()) GTEST_SKIP() << "no i686-w64-mingw32-g++: no guest image";
  ASSERT_TRUE(Start(Scenario::kPolls));
  const auto halted = [&] { return probe_.Text() == "two polls\n" && cpu_->WaitingForInterrupt(); };
  ASSERT_TRUE(Eventually([&] { return done_ || halted(); })) << "transcript:\n" << probe_.Text();
  ASSERT_FALSE(done_) << result_.detail;
  pic_.SetLine(board32test::kDoorbellLine, true);
  pic_.SetLine(board32test::kDoorbellLine, false);
  EXPECT_TRUE(Eventually([&] { return done_.load(); })) << "transcript:\n" << probe_.Text();
  EXPECT_EQ(Finish().stop, board::CpuStop::kHalted);
  EXPECT_EQ(probe_.Text(), "two polls\ndoorbell seen\nsecond poll saw it\nend\n");
}

// While only the idle thread can run, the timer sleeps up to the next timed
// wait's end instead of ticking: a 2 s sleep takes a few dozen of its
// interrupts, not 2,000, and still ends on its tick, in board time too. An
// interrupt in between wakes a thread whose own short sleep keeps its length:
// the timer ticks again at once. Board time from the processor, so the times
// are the work's, not the host's.
TEST_F(KernelGuestTest, idle_timer_sleeps_until_the_next_wait_ends) {
  if (!HaveGuest()) GTEST_SKIP() << "no i686-w64-mingw32-g++: no guest image";
  constexpr std::uint64_t kFewestInterrupts = 2000 / 50;
  constexpr std::uint64_t kMostInterrupts = 100;
  ASSERT_TRUE(Start(Scenario::kIdleTimer, true));
  EXPECT_TRUE(Eventually([&] { return done_.load(); })) << "the guest hung; transcript so far:\n" << probe_.Text();
  EXPECT_EQ(Finish().stop, board::CpuStop::kHalted);
  ASSERT_EQ(probe_.Text(), "sleeping\nwoken\nslept 5\nawake\nslept its ticks 1\nend\n");
  const std::vector<std::uint64_t> at = probe_.LineTimes();
  const auto ms = [&](int from, int to) { return static_cast<double>(at[to] - at[from]) / kNanosPerMs; };
  // sleeping (0), woken (1), slept 5 (2), awake (3): a tick is 1.00015 ms,
  // and a sleep starts part-way into one.
  EXPECT_NEAR(ms(0, 1), 125.0, 0.5) << "the alarm's wake-up";
  EXPECT_NEAR(ms(1, 2), 5.0, 1.0) << "a sleep begun while the timer slept";
  EXPECT_NEAR(ms(0, 3), 2000.0, 1.0) << "the long sleep";
  EXPECT_GE(timer_.Ticks(), kFewestInterrupts);
  EXPECT_LE(timer_.Ticks(), kMostInterrupts);
}

// The loader resets the board by loading an empty descriptor table and
// dividing by zero: the divide error finds no gate, nor does the double
// fault that follows, and the processor shuts down.
TEST_F(KernelGuestTest, empty_descriptor_table_and_a_divide_error_shut_the_processor_down) {
  if (!HaveGuest()) GTEST_SKIP() << "no i686-w64-mingw32-g++: no guest image";
  ASSERT_TRUE(Start(Scenario::kEmptyTableReset));
  EXPECT_TRUE(Eventually([&] { return done_.load(); })) << "transcript:\n" << probe_.Text();
  EXPECT_EQ(Finish().stop, board::CpuStop::kFault);
  EXPECT_EQ(probe_.Text(), "resetting\n");
}

class KernelScenarioTest : public KernelGuestTest, public testing::WithParamInterface<ScenarioCase> {};

TEST_P(KernelScenarioTest, transcript) {
  if (!HaveGuest()) GTEST_SKIP() << "no i686-w64-mingw32-g++: no guest image";
  ASSERT_TRUE(Start(GetParam().scenario));
  EXPECT_TRUE(Eventually([&] { return done_.load(); })) << "the guest hung; transcript so far:\n" << probe_.Text();
  const board::CpuRunResult result = Finish();
  EXPECT_EQ(result.stop, board::CpuStop::kHalted) << result.detail;
  EXPECT_FALSE(result.interruptsEnabled);
  EXPECT_EQ(probe_.Text(), GetParam().transcript + "end\n");
}

// The same with board time from the processor: the kernel's preemption,
// sleeps and timed waits come out as they do in host time.
TEST_P(KernelScenarioTest, transcript_with_board_time_from_the_processor) {
  if (!HaveGuest()) GTEST_SKIP() << "no i686-w64-mingw32-g++: no guest image";
  ASSERT_TRUE(Start(GetParam().scenario, true));
  EXPECT_TRUE(Eventually([&] { return done_.load(); })) << "the guest hung; transcript so far:\n" << probe_.Text();
  const board::CpuRunResult result = Finish();
  EXPECT_EQ(result.stop, board::CpuStop::kHalted) << result.detail;
  EXPECT_EQ(probe_.Text(), GetParam().transcript + "end\n");
}

const ScenarioCase kCases[] = {
    {"equal_threads_preempt_each_other_on_the_timer", Scenario::kPreemption,
     "wait a 0\nwait b 0\nexit a 1\nexit b 2\nshared 40000\n"},
    {"suspended_thread_runs_once_resumed_and_ends_with_its_code", Scenario::kExitCode,
     "running 1\ncode 259\nran while suspended 0\nresume 1\nwait 0\nran as its id 1\nended 1\ncode 42\n"
     "resume again 0\nclose 1\nstale exit code 0\nerror 6\nstale wait -1\nclose stale 0\n"},
    {"thread_slots_come_back_after_end_and_close_and_run_out_at_the_pool_size", Scenario::kThreadSlots,
     "joined and closed 48\ncounted 48\nclosed early 48\nsuspended threads that fit 15\nerror 8\n"
     "larger than a slot 0\nerror 8\n"},
    {"raised_thread_keeps_a_lower_one_off_until_it_waits", Scenario::kPriority,
     "unknown priority 0\nerror 87\nraise 1\nlower ran while raised one was busy 0\nwait lower 0\n"
     "lower ran once raised one waited 1\nback to normal 1\nequal ran at Sleep(0) 1\n"},
    {"timed_waits_and_sleeps_last_their_ticks", Scenario::kTimeouts,
     "poll 258\ntimed wait 258\nwaited its ticks 1\nslept its ticks 1\nbogus handle -1\nerror 6\n"},
    {"auto_reset_wakes_the_longest_waiter_manual_reset_all", Scenario::kEventWake,
     "auto: woken 1\nauto: longest waiter first 1\nauto: left signalled 0\nauto: woken 2\n"
     "manual: woken 2\nmanual: timed waiter's result 0\nmanual: still signalled 0\nmanual: after reset 258\n"},
    {"recursive_mutex_refuses_a_stranger_and_passes_at_the_last_release", Scenario::kMutex,
     "take 0\ntake again 0\nstranger's release 0\nstranger's error 288\nstranger's poll 258\n"
     "release one level 1\nstranger has it 0\nrelease last level 1\nstranger has it 1\nstranger's wait 0\n"
     "stranger's release 1\nrelease once more 0\nerror 288\n"},
    {"wait_any_returns_the_lowest_signalled_index", Scenario::kWaitAny,
     "first 1\nsecond 2\nthird 258\nblocked waiter 2\nwait for all -1\nerror 87\nclosed handle -1\nerror 6\n"},
    {"outermost_leave_interrupt_runs_the_woken_thread_at_once", Scenario::kLeaveInterrupt,
     "get 1\nset 1\nset on the timer 0\nhandler for vector 13\ninner level left\nwoken thread runs\n"
     "outer level left\ninterrupted thread goes on\nrestore on another vector 0\nrestore 1\nhandler calls 1\n"},
    {"unbracketed_handler_switches_on_the_way_out_of_the_trap", Scenario::kTrapExit,
     "handler returns\nwoken thread runs\ninterrupted thread goes on\n"},
    {"x86_operations_flags_ports_division_and_the_hand_over_to_an_image", Scenario::kX86Operations,
     "enabled at start 1\nsaved with IF 1\nenabled after save 0\nenabled after restore 1\n"
     "enabled after disable 0\nenabled after enable 1\nmask read back 218\ndivide 0\nimage argument 4660\n"
     "image stack in place 1\n"},
    {"second_controller_line_reaches_its_vector_and_ends_at_both", Scenario::kSlaveLine,
     "slave handler for vector 114\nwoken thread runs\nslave handler for vector 114\nsecond ring taken\n"},
    {"loader_framework_tasks_and_locks_run_on_the_kernel", Scenario::kFramework,
     "task started 0\nCTASK waiting...\ntask saw the stop\ntask exit code 0\nbody ran 0\nparam 7\nunlock 1\n"
     "unlock 1\nunlock unowned 0\n"},
    {"fault_guard_returns_one_from_the_innermost_guard_even_inside_a_handler", Scenario::kFaultGuard,
     "fine body\nfine 0\nfaulty body\nfaulty 1\nfaulty body\ninner guard 1\nouter body goes on\nouter 0\n"
     "faulty with interrupts off 1\ninterrupts on again 1\nfault in a handler 1\ntimer still ticks\nCTASK Exception filter\ntask exit code 1\n"},
    {"exceptions_reach_the_hook_and_resume_where_it_says", Scenario::kException,
     "divide error, vector 0\ninvalid opcode, vector 6\ntimer still ticks\n"},
};

INSTANTIATE_TEST_SUITE_P(Board32, KernelScenarioTest, testing::ValuesIn(kCases), testing::PrintToStringParamName());

}  // namespace
