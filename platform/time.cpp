// Board time for the loader: the tick count and sleeping.
#include <algorithm>
#include <chrono>
#include <thread>

#include "board/clock.h"
#include "platform/board_link.h"
#include "platform/kernel.h"

namespace {
// Sleep(0) gives up the processor. On the board a thread that polls with it
// spins when nothing else is ready; on a host that would hold a core at full
// load, so a thread that keeps yielding pauses a little longer each time:
//   first yield after real work      kFirstYieldPause
//   each further yield in a row      twice the last pause, at most kLongestYieldPause
//   a gap of kPollingGap or more     back to kFirstYieldPause
// Polling loops answer within kLongestYieldPause; the UART's 4 KB rings easily
// cover that at the line's rate.
constexpr auto kFirstYieldPause = std::chrono::microseconds(50);
constexpr auto kLongestYieldPause = std::chrono::microseconds(1000);
constexpr auto kPollingGap = std::chrono::microseconds(2000);

struct YieldState {
  std::chrono::steady_clock::time_point lastReturn{};
  std::chrono::microseconds pause = kFirstYieldPause;
};
thread_local YieldState yieldState;

void YieldProcessor() {
  const auto now = std::chrono::steady_clock::now();
  if (now - yieldState.lastReturn >= kPollingGap) {
    yieldState.pause = kFirstYieldPause;
  } else {
    yieldState.pause = std::min(yieldState.pause * 2, kLongestYieldPause);
  }
  std::this_thread::yield();
  std::this_thread::sleep_for(yieldState.pause);
  yieldState.lastReturn = std::chrono::steady_clock::now();
}
}  // namespace

DWORD GetTickCount() { return platform_internal::ActiveClock().NowMs(); }

void Sleep(DWORD ms) {
  if (ms == 0) {
    YieldProcessor();
    return;
  }
  if (ms == INFINITE) {
    while (true) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  platform_internal::ActiveClock().SleepMs(ms);
}
