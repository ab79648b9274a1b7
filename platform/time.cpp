// Board time for the loader: the tick count and sleeping.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "board/clock.h"
#include "platform/board_link.h"
#include "platform/interrupt_dispatch.h"
#include "platform/kernel.h"

namespace {
// Sleep(0) gives up the processor. On the board a thread that polls with it
// spins when nothing else is ready; on a host that would hold a core at full
// load, so a thread that keeps yielding pauses a little longer each time:
//   first yield after real work      kFirstYieldPause
//   each further yield in a row      twice the last pause, at most kIdleYieldPause
//   a gap of kPollingGap or more     back to kFirstYieldPause
// Pauses up to kLongestBusyPause are plain sleeps: a thread that polls a
// busy line finds work at that pace, as the UART's 4 KB rings allow. A
// longer pause means nothing has come for a while; it ends early at the next
// interrupt (which is how new work reaches a polling loop on the board), and
// the pauses after such a wake start short again, so that a thread that
// waits for what another thread makes of that interrupt (a key the receive
// task stores) sees it at once.
using YieldClock = std::chrono::steady_clock;
constexpr auto kFirstYieldPause = std::chrono::microseconds(50);
constexpr auto kLongestBusyPause = std::chrono::microseconds(1000);
constexpr auto kIdleYieldPause = std::chrono::microseconds(20000);
constexpr auto kPollingGap = std::chrono::microseconds(2000);

// Interrupts delivered so far, and the threads in a pause that one ends.
std::atomic<std::uint64_t> interruptEpoch{0};
std::atomic<int> idleYielders{0};
std::mutex idleLock;
std::condition_variable idleWake;

struct YieldState {
  YieldClock::time_point lastReturn{};
  std::chrono::microseconds pause = kFirstYieldPause;
  std::uint64_t epochSeen = 0;  // interruptEpoch when the last yield returned
  bool wokenByInterrupt = false;
};
thread_local YieldState yieldState;

// True when an interrupt came since the thread's last yield, before or during this pause.
bool PauseUntilInterrupt(std::chrono::microseconds pause, std::uint64_t epochSeen) {
  std::unique_lock hold(idleLock);
  ++idleYielders;
  const bool interrupted = idleWake.wait_for(hold, pause, [epochSeen] { return interruptEpoch.load() != epochSeen; });
  --idleYielders;
  return interrupted;
}

void YieldProcessor() {
  YieldState& state = yieldState;
  const auto now = YieldClock::now();
  if (now - state.lastReturn >= kPollingGap || state.wokenByInterrupt) {
    state.pause = kFirstYieldPause;
  } else {
    state.pause = std::min(state.pause * 2, kIdleYieldPause);
  }
  if (state.pause <= kLongestBusyPause) {
    std::this_thread::yield();
    std::this_thread::sleep_for(state.pause);
    state.wokenByInterrupt = false;
  } else {
    state.wokenByInterrupt = PauseUntilInterrupt(state.pause, state.epochSeen);
  }
  state.epochSeen = interruptEpoch.load();
  state.lastReturn = YieldClock::now();
}
}  // namespace

namespace platform_internal {

void InterruptDelivered() {
  // The epoch moves first: a thread that starts its pause after this sees it.
  interruptEpoch.fetch_add(1);
  if (idleYielders.load() == 0) return;
  std::lock_guard hold(idleLock);
  idleWake.notify_all();
}

}  // namespace platform_internal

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
