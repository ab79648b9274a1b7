// Board time as the kernel gives it: the tick count, Sleep and timed waits.
// Covers: the 32-bit wrap (started just before it), the time scale for Sleep
// and for a wait that runs out, and Sleep(0) not spinning a host core.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>

#include "platform/kernel.h"
#include "tests/platform/board_fixture.h"

namespace {

using HostClock = std::chrono::steady_clock;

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
  PowerOnScaled(50.0, start);
  const DWORD first = GetTickCount();
  ASSERT_GE(first, start);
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

}  // namespace
