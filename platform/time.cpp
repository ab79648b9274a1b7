// Board time for the loader: the tick count and sleeping.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "platform/board_link.h"
#include "platform/interrupt_dispatch.h"
#include "platform/kernel.h"
#include "platform/kernel_objects.h"

namespace {
// Sleep(0) gives up the processor. On the board a thread that polls with it
// spins when nothing else is ready; on a host that would hold a core at full
// load, so a thread that keeps yielding pauses a little longer each time:
//   first yield after real work      kFirstYieldPause
//   each further yield in a row      twice the last pause, at most kIdleYieldPause
//   a gap of kPollingGap or more     back to kFirstYieldPause
// Pauses up to kLongestBusyPause are plain sleeps: a thread that polls a
// busy line finds work at that pace, as the UART's 4 KB rings allow. A
// longer pause means nothing has come for a while, and it ends early:
// - at the next interrupt, which is how new work reaches a polling loop on
//   the board; the pauses after such a wake start short again, so that a
//   thread that waits for what another thread makes of that interrupt (a key
//   the receive task stores) sees it at once;
// - when another thread begins to wait for this one, for its end or for a
//   mutex it owns: what it polls for may be what lets it go on (a task being
//   stopped after its stream was detached; a lock held across the yield).
// Whatever else a poll looks at (a stream's IsAlive, a plain flag) is seen
// within kIdleYieldPause.
using YieldClock = std::chrono::steady_clock;
constexpr auto kFirstYieldPause = std::chrono::microseconds(50);
constexpr auto kLongestBusyPause = std::chrono::microseconds(1000);
// Four wakes a second for an idle poller keeps a board idle in its menu (two
// pollers) far under twenty, and a change no one signals waits at most this.
constexpr auto kIdleYieldPause = std::chrono::microseconds(250000);
// kIdleYieldPause unless a test has set another.
std::atomic<std::chrono::microseconds::rep> idleYieldPause{kIdleYieldPause.count()};
constexpr auto kPollingGap = std::chrono::microseconds(2000);

using platform_internal::ThreadObject;

// One thread's idle pause while it lasts, so that what ends it can reach it.
struct IdlePause {
  explicit IdlePause(const ThreadObject& pausing) : thread(pausing) {}
  const ThreadObject& thread;
  std::condition_variable wake;
};

// Never destroyed: detached threads may still pause or be woken while the
// process exits.
struct IdlePauses {
  std::mutex lock;
  std::vector<IdlePause*> list;  // with lock held
};
IdlePauses& Pauses() {
  static auto* pauses = new IdlePauses;
  return *pauses;
}

// Interrupts delivered so far, and how many threads are in an idle pause
// (read without the lock, so that a wake with nobody pausing costs nothing).
std::atomic<std::uint64_t> interruptEpoch{0};
std::atomic<int> idleYielders{0};

enum class PauseEnd { kTimeUp, kInterrupt, kAwaited };

struct YieldState {
  YieldClock::time_point lastReturn{};
  std::chrono::microseconds pause = kFirstYieldPause;
  std::uint64_t epochSeen = 0;    // interruptEpoch when the last yield returned
  std::uint64_t awaitedSeen = 0;  // the thread's awaited count then
  bool wokenByInterrupt = false;
};
thread_local YieldState yieldState;

// Ends early when an interrupt came or another thread began to wait for this
// one since the thread's last yield, before or during the pause.
PauseEnd IdlePauseFor(std::chrono::microseconds pause, const YieldState& state, const ThreadObject& self) {
  IdlePause entry(self);
  IdlePauses& pauses = Pauses();
  std::unique_lock hold(pauses.lock);
  pauses.list.push_back(&entry);
  ++idleYielders;  // before the first look: a waker that misses it has already moved what is looked at
  PauseEnd end = PauseEnd::kTimeUp;
  entry.wake.wait_for(hold, pause, [&] {
    if (interruptEpoch.load() != state.epochSeen) {
      end = PauseEnd::kInterrupt;
    } else if (self.awaited.load() != state.awaitedSeen) {
      end = PauseEnd::kAwaited;
    }
    return end != PauseEnd::kTimeUp;
  });
  --idleYielders;
  std::erase(pauses.list, &entry);
  return end;
}

void YieldProcessor() {
  YieldState& state = yieldState;
  const ThreadObject& self = *platform_internal::CurrentThreadObject();
  const auto now = YieldClock::now();
  if (now - state.lastReturn >= kPollingGap || state.wokenByInterrupt) {
    state.pause = kFirstYieldPause;
  } else {
    state.pause = std::min(state.pause * 2, std::chrono::microseconds(idleYieldPause.load()));
  }
  if (self.awaited.load() != state.awaitedSeen) {
    // Another thread began to wait for this one since it last looked: look again now.
    std::this_thread::yield();
    state.wokenByInterrupt = false;
  } else if (state.pause <= kLongestBusyPause) {
    std::this_thread::yield();
    std::this_thread::sleep_for(state.pause);
    state.wokenByInterrupt = false;
  } else {
    state.wokenByInterrupt = IdlePauseFor(state.pause, state, self) == PauseEnd::kInterrupt;
  }
  state.epochSeen = interruptEpoch.load();
  state.awaitedSeen = self.awaited.load();
  state.lastReturn = YieldClock::now();
}
}  // namespace

namespace platform_internal {

void InterruptDelivered() {
  // The epoch moves first: a thread that starts its pause after this sees it.
  interruptEpoch.fetch_add(1);
  if (idleYielders.load() == 0) return;
  IdlePauses& pauses = Pauses();
  std::lock_guard hold(pauses.lock);
  for (IdlePause* pause : pauses.list) pause->wake.notify_one();
}

std::chrono::microseconds SetLongestIdlePause(std::chrono::microseconds pause) {
  return std::chrono::microseconds(idleYieldPause.exchange(pause.count()));
}

void ThreadAwaited(ThreadObject& thread) {
  // The count moves first, as the epoch does above.
  thread.awaited.fetch_add(1);
  if (idleYielders.load() == 0) return;
  IdlePauses& pauses = Pauses();
  std::lock_guard hold(pauses.lock);
  for (IdlePause* pause : pauses.list) {
    if (&pause->thread == &thread) pause->wake.notify_one();
  }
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
