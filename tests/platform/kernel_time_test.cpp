// Board time as the kernel gives it: the tick count, Sleep and timed waits.
// Covers: the 32-bit wrap (started just before it), the time scale for Sleep
// and for a wait that runs out, Sleep(0) not spinning a host core, a thread
// that keeps polling with Sleep(0) waking only a few times a second, and what
// ends such a pause early: an interrupt, another thread waiting for the
// poller's end or for a mutex it owns.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "platform/kernel_objects.h"
#include "platform/x86.h"
#include "tests/eventually.h"
#include "tests/platform/board_fixture.h"

namespace {

using HostClock = std::chrono::steady_clock;

// A thread idle in a Sleep(0) poll may wake at most this often.
constexpr int kIdleWakesPerSecond = 5;
constexpr auto kIdlePause = std::chrono::milliseconds(std::chrono::seconds(1)) / kIdleWakesPerSecond;
// Only a failing test waits this long.
constexpr auto kPatience = std::chrono::seconds(10);

class KernelTime : public BoardTest {
 protected:
  void SetUp() override {}
  void PowerOnScaled(double scale, std::uint32_t tickStart = 0) {
    board::BoardConfig config;
    config.timeScale = scale;
    config.tickStart = tickStart;
    PowerOn(config);
  }
};

TEST_F(KernelTime, tick_count_wraps_and_unsigned_differences_stay_right) {
  const std::uint32_t start = 0xFFFFFFFFu - 5000;  // 5 board seconds (100 host ms) before the wrap
  // What is checked needs a first reading before the wrap; a host too busy
  // to take one in time powers the board on again.
  constexpr int kAttempts = 20;
  DWORD first = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    PowerOnScaled(50.0, start);
    first = GetTickCount();
    if (first >= start) break;
  }
  ASSERT_GE(first, start) << "no reading before the wrap in " << kAttempts << " power-ons";
  DWORD now = first;
  const auto hostStart = HostClock::now();
  while (now >= first && HostClock::now() - hostStart < std::chrono::seconds(10)) now = GetTickCount();
  EXPECT_LT(now, 10000u);
  EXPECT_LT(now - first, 10000u);  // the loader's elapsed-time arithmetic
}

TEST_F(KernelTime, sleep_and_timed_wait_follow_the_board_time_scale) {
  PowerOnScaled(500.0);
  const auto hostStart = HostClock::now();
  const DWORD tickStart = GetTickCount();
  Sleep(2000);
  const HANDLE event = CreateEventA(nullptr, 1, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 3000), WAIT_TIMEOUT);
  CloseHandle(event);
  EXPECT_GE(GetTickCount() - tickStart, 5000u);
  // 5 board seconds are 10 host milliseconds; a generous bound for a loaded machine.
  EXPECT_LT(HostClock::now() - hostStart, std::chrono::seconds(2));
}

TEST_F(KernelTime, sleep_zero_yields_without_spinning_a_core) {
  PowerOnScaled(1.0);
  timespec cpuStart{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuStart);
  const auto hostStart = HostClock::now();
  while (HostClock::now() - hostStart < std::chrono::milliseconds(200)) Sleep(0);
  timespec cpuEnd{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuEnd);
  const double cpuMs = (cpuEnd.tv_sec - cpuStart.tv_sec) * 1e3 + (cpuEnd.tv_nsec - cpuStart.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 150.0);  // a busy loop would use all 200 ms
}

TEST(KernelTimeWithoutBoard, tick_count_runs_without_a_board) {
  const DWORD first = GetTickCount();
  Sleep(5);
  EXPECT_GE(GetTickCount() - first, 5u);
}

TEST(KernelTimeWithoutBoard, an_idle_sleep_zero_poll_wakes_only_a_few_times_a_second) {
  // Enough idle pauses for them to have stopped growing. A busy host only
  // makes pauses longer, so the count is reached under any load.
  constexpr int kIdlePauses = 4;
  const auto start = HostClock::now();
  int idlePauses = 0;
  HostClock::duration longest{};
  while (idlePauses < kIdlePauses && HostClock::now() - start < kPatience) {
    const auto before = HostClock::now();
    Sleep(0);
    const auto pause = HostClock::now() - before;
    if (pause >= kIdlePause) ++idlePauses;
    longest = std::max(longest, pause);
  }
  EXPECT_EQ(idlePauses, kIdlePauses);
  EXPECT_LT(longest, kPatience) << "what nothing signals to a poller must still be seen";
}

// A kernel thread that holds `mutex` and polls with Sleep(0) until a plain
// flag, which nothing signals, tells it to stop.
struct Poller {
  HANDLE mutex = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> pausesBegun{0};
  std::atomic<HostClock::rep> longestPause{0};
  std::atomic<bool> stopped{false};
};

unsigned PollUntilStopped(void* raw) {
  Poller& poller = *static_cast<Poller*>(raw);
  WaitForSingleObject(poller.mutex, INFINITE);
  while (!poller.stop) {
    ++poller.pausesBegun;
    const auto before = HostClock::now();
    Sleep(0);
    poller.longestPause = std::max(poller.longestPause.load(), (HostClock::now() - before).count());
  }
  poller.stopped = true;
  ReleaseMutex(poller.mutex);
  return 0;
}

// A master line the board wires to nothing, and its vector.
constexpr int kFreeLine = 5;
constexpr int kMasterVectorBase = 0x08;
constexpr int kFreeLineVector = kMasterVectorBase + kFreeLine;
constexpr unsigned short kMasterCommand = 0x20;
constexpr unsigned short kMasterMask = 0x21;
constexpr int kNonSpecificEoi = 0x20;

void EndOfInterrupt(InterruptContext*) {
  EnterInterrupt();
  rtl::_outp(kMasterCommand, kNonSpecificEoi);
  LeaveInterrupt();
}

// What another thread does to end the poller's pause.
struct PauseEndCase {
  const char* name;
  void (*act)(board::Board& board, HANDLE pollerThread, HANDLE pollerMutex);
};
void PrintTo(const PauseEndCase& c, std::ostream* out) { *out << c.name; }

void DeliverAnInterrupt(board::Board& board, HANDLE, HANDLE) {
  board.Pic().SetLine(kFreeLine, true);
  board.Pic().SetLine(kFreeLine, false);
}
void AwaitItsEnd(board::Board&, HANDLE pollerThread, HANDLE) { WaitForSingleObject(pollerThread, INFINITE); }
void AwaitItsMutex(board::Board&, HANDLE, HANDLE pollerMutex) {
  WaitForSingleObject(pollerMutex, INFINITE);
  ReleaseMutex(pollerMutex);
}

class IdlePauseEnds : public KernelTime, public ::testing::WithParamInterface<PauseEndCase> {};

// Idle pauses that only an early end can end within the test's patience, so
// that a pause ended late by a busy host is never taken for one that did not
// end; a failing case still ends once its pause has run out.
class EndlessIdlePauses {
 public:
  EndlessIdlePauses() : before_(platform_internal::SetLongestIdlePause(3 * kPatience)) {}
  EndlessIdlePauses(const EndlessIdlePauses&) = delete;
  EndlessIdlePauses& operator=(const EndlessIdlePauses&) = delete;
  ~EndlessIdlePauses() { platform_internal::SetLongestIdlePause(before_); }

 private:
  std::chrono::microseconds before_;
};

TEST_P(IdlePauseEnds, early) {
  PowerOnScaled(1.0);
  const EndlessIdlePauses endless;
  ASSERT_EQ(SetInterruptHandler(kFreeLineVector, EndOfInterrupt), 1);
  rtl::_outp(kMasterMask, rtl::_inp(kMasterMask) & ~(1 << kFreeLine));
  Poller poller;
  poller.mutex = CreateMutexA(nullptr, 0, nullptr);
  const HANDLE thread = rtl::_beginthreadex(nullptr, 0, PollUntilStopped, &poller, 0, nullptr);
  ASSERT_NE(thread, 0u);
  const auto longestPause = [&] { return HostClock::duration(poller.longestPause.load()); };
  const bool idle = testwait::Eventually([&] { return longestPause() >= kIdlePause; }, kPatience);
  // Acts just after a pause began, one longer than the one before.
  const int begun = poller.pausesBegun;
  const bool paused = testwait::Eventually([&] { return poller.pausesBegun > begun; }, kPatience);
  poller.stop = true;
  GetParam().act(Board(), thread, poller.mutex);
  // Not a wait for the thread's end: that would end the pause too.
  const bool stopped = testwait::Eventually([&] { return poller.stopped.load(); }, kPatience);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(poller.mutex);
  ASSERT_TRUE(idle && paused);
  EXPECT_TRUE(stopped) << "the poller's pause did not end";
}

INSTANTIATE_TEST_SUITE_P(By, IdlePauseEnds,
                         ::testing::Values(PauseEndCase{"an_interrupt", DeliverAnInterrupt},
                                           PauseEndCase{"a_wait_for_its_end", AwaitItsEnd},
                                           PauseEndCase{"a_wait_for_a_mutex_it_owns", AwaitItsMutex}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
