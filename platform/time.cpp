// Board time for the loader: the tick count and sleeping.
#include <chrono>
#include <thread>

#include "board/clock.h"
#include "platform/board_link.h"
#include "platform/kernel.h"

namespace {
// Sleep(0) gives up the processor; a short host pause keeps a loop that polls
// with it from holding a host core at full load.
constexpr auto kYieldPause = std::chrono::microseconds(50);
}  // namespace

DWORD GetTickCount() { return platform_internal::ActiveClock().NowMs(); }

void Sleep(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
    std::this_thread::sleep_for(kYieldPause);
    return;
  }
  if (ms == INFINITE) {
    while (true) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  platform_internal::ActiveClock().SleepMs(ms);
}
