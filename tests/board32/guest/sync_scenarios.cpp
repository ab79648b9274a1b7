// Events, mutexes and waits. Waiters run at the raised priority, so a
// wake-up runs them before the (normal) first thread goes on: what the
// transcript shows follows from the kernel's rules, not from timing.
#include "platform/kernel.h"
#include "tests/board32/guest/report.h"
#include "tests/board32/guest/scenarios.h"

namespace guest {
namespace {

constexpr DWORD kTimedWait = 50;
constexpr DWORD kSleep = 30;
constexpr DWORD kLongTimeout = 60000;  // never reached: the event comes first
// A handle of an entry never opened, in a generation it never had.
constexpr std::uintptr_t kBogusHandle = 0x00070009;
constexpr DWORD kWaitAnyCount = 3;

// One thread's wait and what came of it. The scenario keeps it on its own stack, so the thread
// must have ended before the scenario returns.
struct Waiter {
  HANDLE object;
  DWORD timeout;
  volatile DWORD result;
  volatile LONG* woken;
  volatile LONG order;  // which wake-up this was, from 1
};

unsigned WaitOnce(void* argument) {
  Waiter* waiter = static_cast<Waiter*>(argument);
  waiter->result = WaitForSingleObject(waiter->object, waiter->timeout);
  // Counted only after the wait returns, so the incremented value is this waiter's place: 1 for
  // the first one woken.
  waiter->order = InterlockedIncrement(waiter->woken);
  return 0;
}

void EndThread(HANDLE thread) {
  WaitFor(thread);
  CloseHandle(thread);
}

// Two raised threads blocked on one event, the first without a time limit,
// the second with secondTimeout; the first has waited longer.
struct Waiters {
  // Each StartRaised returns once its thread has blocked, which puts first ahead of second in the
  // queue. The threads hold pointers to the members, so the object must stay where it was built.
  // The event has to be unsignalled here.
  Waiters(HANDLE event, DWORD secondTimeout, volatile LONG* woken)
      : first{event, INFINITE, 0, woken, 0}, second{event, secondTimeout, 0, woken, 0} {
    threads[0] = StartRaised(&WaitOnce, &first);
    threads[1] = StartRaised(&WaitOnce, &second);
  }
  // Joins without a time limit, so both waits must already be able to end, or this blocks for
  // good.
  void End() {
    for (HANDLE thread : threads) EndThread(thread);
  }
  Waiter first;
  Waiter second;
  HANDLE threads[2];
};

// The mutex a stranger thread tries to release, then waits for.
struct Stranger {
  HANDLE mutex;
  volatile DWORD releaseResult;
  volatile DWORD releaseError;
  volatile DWORD pollResult;
  volatile DWORD waitResult;
  volatile LONG acquired;
  volatile DWORD secondRelease;
};

// Runs in two parts: up to the endless wait while the first thread owns the mutex, then from there
// once it is handed over. The scenario reads the first three results between the two.
unsigned StrangerRun(void* argument) {
  Stranger* s = static_cast<Stranger*>(argument);
  s->releaseResult = ReleaseMutex(s->mutex);
  // Read at once, before the next kernel call can replace the error.
  s->releaseError = GetLastError();
  s->pollResult = WaitForSingleObject(s->mutex, 0);
  s->waitResult = WaitForSingleObject(s->mutex, INFINITE);
  s->acquired = 1;
  s->secondRelease = ReleaseMutex(s->mutex);
  return 0;
}

struct AnyWaiter {
  const HANDLE* events;
  volatile DWORD result;
};

unsigned WaitAnyOnce(void* argument) {
  AnyWaiter* waiter = static_cast<AnyWaiter*>(argument);
  waiter->result = WaitForMultipleObjects(kWaitAnyCount, waiter->events, FALSE, INFINITE);
  return 0;
}

}  // namespace

void WaitsAndSleepsLastTheirTicks() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Line("poll", WaitForSingleObject(event, 0));
  DWORD start = GetTickCount();
  Line("timed wait", WaitForSingleObject(event, kTimedWait));
  // The unsigned difference stays right when the tick count wraps. Only the lower bound is
  // checked, as a wait may last longer.
  Line("waited its ticks", GetTickCount() - start >= kTimedWait);
  start = GetTickCount();
  Sleep(kSleep);
  Line("slept its ticks", GetTickCount() - start >= kSleep);
  Line("bogus handle", WaitForSingleObject(reinterpret_cast<HANDLE>(kBogusHandle), 0));
  Line("error", GetLastError());
  CloseHandle(event);
}

void EventsWakeOneOrAll() {
  volatile LONG woken = 0;
  HANDLE autoEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Waiters autoWaiters(autoEvent, INFINITE, &woken);
  // The woken thread outranks this one and runs to its end before SetEvent returns, so the count
  // below is already 1.
  SetEvent(autoEvent);
  Line("auto: woken", static_cast<std::uint32_t>(woken));
  Line("auto: longest waiter first", autoWaiters.first.order);
  // The waiter used up the signal, so this poll times out and prints 0. A successful poll would
  // take the signal itself.
  Line("auto: left signalled", WaitForSingleObject(autoEvent, 0) == WAIT_OBJECT_0);
  SetEvent(autoEvent);
  Line("auto: woken", static_cast<std::uint32_t>(woken));
  autoWaiters.End();

  // Both pairs of waiters count in this variable, and the first pair has been joined, so it can
  // start from 0 again.
  woken = 0;
  HANDLE manualEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Waiters manualWaiters(manualEvent, kLongTimeout, &woken);
  // One call releases both threads. The timed one gets 0, not the time-out value 258, because the
  // event came first.
  SetEvent(manualEvent);
  Line("manual: woken", static_cast<std::uint32_t>(woken));
  Line("manual: timed waiter's result", manualWaiters.second.result);
  // Prints the raw result, where 0 means signalled, unlike the comparison used for the automatic
  // event. Polling leaves a manual event set until ResetEvent.
  Line("manual: still signalled", WaitForSingleObject(manualEvent, 0));
  ResetEvent(manualEvent);
  Line("manual: after reset", WaitForSingleObject(manualEvent, 0));
  manualWaiters.End();
  CloseHandle(autoEvent);
  CloseHandle(manualEvent);
}

void MutexIsRecursiveForItsOwnerOnly() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  Line("take", WaitForSingleObject(mutex, 0));
  // The owner takes it again without blocking; two takes now need two releases.
  Line("take again", WaitForSingleObject(mutex, 0));
  Stranger stranger{mutex, 0, 0, 0, 0, 0, 0};
  HANDLE thread = StartRaised(&StrangerRun, &stranger);
  Line("stranger's release", stranger.releaseResult);
  Line("stranger's error", stranger.releaseError);
  Line("stranger's poll", stranger.pollResult);
  // Succeeds, but one level is left, so the stranger stays blocked and the next line prints 0.
  Line("release one level", ReleaseMutex(mutex));
  Line("stranger has it", static_cast<std::uint32_t>(stranger.acquired));
  // The count reaches zero and the mutex passes to the stranger, which runs through its own
  // release before this call returns.
  Line("release last level", ReleaseMutex(mutex));
  Line("stranger has it", static_cast<std::uint32_t>(stranger.acquired));
  Line("stranger's wait", stranger.waitResult);
  Line("stranger's release", stranger.secondRelease);
  // Nobody owns the mutex by now, so the release is refused: 0, with error 288.
  Line("release once more", ReleaseMutex(mutex));
  Line("error", GetLastError());
  EndThread(thread);
  CloseHandle(mutex);
}

void WaitAnyTakesLowestIndex() {
  HANDLE events[kWaitAnyCount];
  for (HANDLE& event : events) event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Set in descending order, so that the answer 1 can only come from the index. Each successful
  // wait resets its event: the results are 1, then 2, then 258.
  SetEvent(events[2]);
  SetEvent(events[1]);
  Line("first", WaitForMultipleObjects(kWaitAnyCount, events, FALSE, 0));
  Line("second", WaitForMultipleObjects(kWaitAnyCount, events, FALSE, 0));
  Line("third", WaitForMultipleObjects(kWaitAnyCount, events, FALSE, 0));

  AnyWaiter waiter{events, 0};
  HANDLE thread = StartRaised(&WaitAnyOnce, &waiter);
  // All three events are unset while the thread blocks, so the result can only be index 2.
  SetEvent(events[2]);
  Line("blocked waiter", waiter.result);
  EndThread(thread);

  // This kernel refuses to wait for all: the expected answer is -1 with error 87.
  Line("wait for all", WaitForMultipleObjects(kWaitAnyCount, events, TRUE, 0));
  Line("error", GetLastError());
  CloseHandle(events[1]);
  // One stale handle in the middle of the array fails the whole call, with error 6, though the
  // other two are still open.
  Line("closed handle", WaitForMultipleObjects(kWaitAnyCount, events, FALSE, 0));
  Line("error", GetLastError());
  CloseHandle(events[0]);
  CloseHandle(events[2]);
}

}  // namespace guest
