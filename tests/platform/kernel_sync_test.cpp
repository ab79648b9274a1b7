// Events, mutexes, handles and waits without a board.
// Covers: recursive mutex ownership, auto- vs manual-reset events, the index
// WaitForMultipleObjects reports, stale handles, bad arguments; and the waits
// parked on each object: a change wakes only the waits on that object, every
// wait on a manual-reset event or a thread's end, one on an auto-reset event
// or a freed mutex (the one parked longest), and a signal a wait leaves
// without taking goes to the next one.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel_objects.h"

namespace {

// How long a wait that must end is given before the test calls it lost; only
// a failing test ever waits this long.
constexpr DWORD kPatienceMs = 10000;
constexpr auto kLookAgain = std::chrono::milliseconds(1);

// Returns once `count` waits sleep on the object behind `handle`.
[[nodiscard]] bool WaitUntilParked(HANDLE handle, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (platform_internal::ParkedWaits(handle) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
}

// Runs fn on another host thread and returns its result.
template <class Fn>
auto OnOtherThread(Fn fn) {
  decltype(fn()) result{};
  std::thread([&] { result = fn(); }).join();
  return result;
}

TEST(KernelMutex, owner_locks_twice_and_must_release_twice) {
  const HANDLE mutex = CreateMutexA(nullptr, 0, nullptr);
  ASSERT_NE(mutex, 0u);
  ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursive for the owner
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
  EXPECT_EQ(OnOtherThread([&] { return ReleaseMutex(mutex); }), 0);  // not the owner
  ASSERT_EQ(ReleaseMutex(mutex), 1);
  EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
  ASSERT_EQ(ReleaseMutex(mutex), 1);
  EXPECT_EQ(ReleaseMutex(mutex), 0);
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(OnOtherThread([&] {
              const DWORD got = WaitForSingleObject(mutex, 0);
              ReleaseMutex(mutex);
              return got;
            }),
            WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST(KernelMutex, waiter_gets_it_when_the_owner_releases) {
  const HANDLE mutex = CreateMutexA(nullptr, 1, nullptr);  // owned by this thread
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    if (WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0) acquired = true;
    ReleaseMutex(mutex);
  });
  Sleep(20);
  EXPECT_FALSE(acquired);
  ReleaseMutex(mutex);
  waiter.join();
  EXPECT_TRUE(acquired);
  CloseHandle(mutex);
}

struct EventCase {
  const char* name;
  BOOL manualReset;
  DWORD secondPoll;  // after one successful wait
};
void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

class KernelEvent : public ::testing::TestWithParam<EventCase> {};

TEST_P(KernelEvent, a_successful_wait_resets_only_an_auto_reset_event) {
  const HANDLE event = CreateEventA(nullptr, GetParam().manualReset, 0, nullptr);
  ASSERT_NE(event, 0u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_EQ(SetEvent(event), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), GetParam().secondPoll);
  ASSERT_EQ(ResetEvent(event), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_P(KernelEvent, set_from_another_thread_ends_an_unlimited_wait) {
  const HANDLE event = CreateEventA(nullptr, GetParam().manualReset, 0, nullptr);
  std::thread setter([&] {
    Sleep(10);
    SetEvent(event);
  });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KernelEvent,
                         ::testing::Values(EventCase{"auto_reset", 0, WAIT_TIMEOUT},
                                           EventCase{"manual_reset", 1, WAIT_OBJECT_0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KernelEvent, named_or_attributed_events_are_refused) {
  int attributes = 0;
  EXPECT_EQ(CreateEventA(nullptr, 0, 0, "name"), 0u);
  EXPECT_EQ(CreateEventA(&attributes, 0, 0, nullptr), 0u);
  EXPECT_EQ(CreateMutexA(nullptr, 0, "name"), 0u);
}

struct MultiCase {
  const char* name;
  unsigned signalledMask;  // which of the three events are set before the wait
  DWORD expected;
};
void PrintTo(const MultiCase& c, std::ostream* out) { *out << c.name; }

class WaitForMultiple : public ::testing::TestWithParam<MultiCase> {};

TEST_P(WaitForMultiple, reports_the_lowest_signalled_index) {
  HANDLE events[3];
  for (int index = 0; index < 3; ++index) {
    events[index] = CreateEventA(nullptr, 0, (GetParam().signalledMask >> index) & 1, nullptr);
  }
  EXPECT_EQ(WaitForMultipleObjects(3, events, 0, 0), GetParam().expected);
  for (const HANDLE event : events) CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitForMultiple,
                         ::testing::Values(MultiCase{"none", 0b000, WAIT_TIMEOUT},
                                           MultiCase{"first", 0b001, 0},
                                           MultiCase{"last_only", 0b100, 2},
                                           MultiCase{"middle_and_last", 0b110, 1},
                                           MultiCase{"all", 0b111, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitForMultiple, wakes_with_the_index_set_later_by_another_thread) {
  HANDLE events[3];
  for (HANDLE& event : events) event = CreateEventA(nullptr, 1, 0, nullptr);
  std::thread setter([&] {
    Sleep(10);
    SetEvent(events[2]);
  });
  EXPECT_EQ(WaitForMultipleObjects(3, events, 0, INFINITE), 2u);
  setter.join();
  for (const HANDLE event : events) CloseHandle(event);
}

TEST(WaitForMultiple, bad_arguments_fail) {
  const HANDLE event = CreateEventA(nullptr, 1, 1, nullptr);
  HANDLE withBad[2] = {event, 0x12345};
  EXPECT_EQ(WaitForMultipleObjects(2, withBad, 0, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(WaitForMultipleObjects(1, &event, 1, 0), WAIT_FAILED);  // waiting for all is not offered
  EXPECT_EQ(WaitForMultipleObjects(0, &event, 0, 0), WAIT_FAILED);
  CloseHandle(event);
}

TEST(KernelHandles, closed_handle_fails_even_when_its_slot_is_reused) {
  const HANDLE first = CreateEventA(nullptr, 1, 1, nullptr);
  ASSERT_EQ(CloseHandle(first), 1);
  const HANDLE second = CreateEventA(nullptr, 1, 0, nullptr);  // likely the same slot
  EXPECT_NE(first, second);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_FAILED);
  EXPECT_EQ(SetEvent(first), 0);
  EXPECT_EQ(CloseHandle(first), 0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);  // untouched by the stale calls
  CloseHandle(second);
}

TEST(KernelHandles, wrong_kind_of_object_is_refused) {
  const HANDLE event = CreateEventA(nullptr, 1, 0, nullptr);
  EXPECT_EQ(ReleaseMutex(event), 0);
  DWORD code = 0;
  EXPECT_EQ(GetExitCodeThread(event, &code), 0);
  CloseHandle(event);
}

TEST(KernelAtomics, increment_decrement_return_new_value_exchange_returns_old) {
  volatile LONG word = 5;
  EXPECT_EQ(InterlockedIncrement(&word), 6);
  EXPECT_EQ(InterlockedDecrement(&word), 5);
  EXPECT_EQ(InterlockedExchange(&word, 1), 5);
  EXPECT_EQ(word, 1);
}

TEST(KernelAtomics, increments_from_two_threads_are_not_lost) {
  volatile LONG word = 0;
  auto bump = [&] {
    for (int i = 0; i < 10000; ++i) InterlockedIncrement(&word);
  };
  std::thread other(bump);
  bump();
  other.join();
  EXPECT_EQ(word, 20000);
}

TEST(KernelLastError, is_kept_per_thread) {
  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OnOtherThread([] { return GetLastError(); }), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// --- Waits parked on objects ---

// How often a host thread has gone to sleep of its own accord so far, which
// is how often it was woken (its voluntary context switches); -1 if unknown.
long SleepsOf(pid_t thread) {
  static constexpr std::string_view kField = "voluntary_ctxt_switches:";
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(kField)) return std::stol(line.substr(kField.size()));
  }
  return -1;
}

TEST(KernelWaits, a_wait_sleeps_through_changes_to_other_objects) {
  // Each change is given time to wake a wait that is wrongly woken by it.
  constexpr int kUnrelatedChanges = 50;
  // The host may wake a sleeping thread now and then for reasons of its own.
  constexpr long kStrayWakes = 1;
  const HANDLE awaited = CreateEventA(nullptr, 0, 0, nullptr);
  const HANDLE otherEvent = CreateEventA(nullptr, 0, 0, nullptr);
  const HANDLE otherMutex = CreateMutexA(nullptr, 0, nullptr);
  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    waiterId = static_cast<pid_t>(syscall(SYS_gettid));
    WaitForSingleObject(awaited, INFINITE);
  });
  const bool parked = WaitUntilParked(awaited, 1);
  const long before = SleepsOf(waiterId);
  for (int change = 0; change < kUnrelatedChanges; ++change) {
    SetEvent(otherEvent);
    WaitForSingleObject(otherEvent, 0);
    WaitForSingleObject(otherMutex, 0);
    ReleaseMutex(otherMutex);
    std::this_thread::sleep_for(kLookAgain);
  }
  const long after = SleepsOf(waiterId);
  SetEvent(awaited);
  waiter.join();
  ASSERT_TRUE(parked);
  ASSERT_GE(before, 0);
  EXPECT_LE(after - before, kStrayWakes) << "woken by objects it does not wait for";
  for (const HANDLE handle : {awaited, otherEvent, otherMutex}) CloseHandle(handle);
}

// A wait for `object` on a thread of its own, which ends when the object is
// signalled or when the test gives up on it. Its own deadline would not do:
// the last look a timed wait takes could find what a lost wake-up left behind
// (and so would the wait's look after giving up, were the object not second).
class WaitOnThread {
 public:
  explicit WaitOnThread(HANDLE object)
      : giveUp_(CreateEventA(nullptr, 1, 0, nullptr)),
        done_(CreateEventA(nullptr, 1, 0, nullptr)),
        thread_([this, object] {
          const HANDLE handles[] = {giveUp_, object};
          result_ = WaitForMultipleObjects(2, handles, 0, INFINITE);
          SetEvent(done_);
        }) {}
  WaitOnThread(const WaitOnThread&) = delete;
  WaitOnThread& operator=(const WaitOnThread&) = delete;
  ~WaitOnThread() {
    if (thread_.joinable()) EndedByObject();
    CloseHandle(giveUp_);
    CloseHandle(done_);
  }
  // Whether the object ended the wait in time.
  bool EndedByObject() {
    WaitForSingleObject(done_, kPatienceMs);
    SetEvent(giveUp_);
    thread_.join();
    return result_ == WAIT_OBJECT_0 + 1;
  }

 private:
  HANDLE giveUp_;
  HANDLE done_;
  DWORD result_ = WAIT_FAILED;
  std::thread thread_;
};

// An object that one wait at a time can take.
struct TakenOnceCase {
  const char* name;
  HANDLE (*make)();          // not signalled: unset, or owned by the calling thread
  BOOL (*signal)(HANDLE);    // by the thread that made it
  BOOL (*giveBack)(HANDLE);  // by a wait that took it wrongly, so that the next one still can
};
void PrintTo(const TakenOnceCase& c, std::ostream* out) { *out << c.name; }

HANDLE MakeAutoResetEvent() { return CreateEventA(nullptr, 0, 0, nullptr); }
HANDLE MakeOwnedMutex() { return CreateMutexA(nullptr, 1, nullptr); }

class TakenOnce : public ::testing::TestWithParam<TakenOnceCase> {};

TEST_P(TakenOnce, a_timed_out_wait_leaves_and_the_next_wait_gets_the_signal) {
  constexpr DWORD kRunsOutMs = 20;
  const HANDLE object = GetParam().make();
  DWORD early = 0;
  std::thread([&] { early = WaitForSingleObject(object, kRunsOutMs); }).join();
  EXPECT_EQ(early, WAIT_TIMEOUT);
  EXPECT_EQ(platform_internal::ParkedWaits(object), 0u) << "the timed-out wait is still parked";

  WaitOnThread late(object);
  const bool parked = WaitUntilParked(object, 1);
  GetParam().signal(object);
  EXPECT_TRUE(late.EndedByObject());
  EXPECT_TRUE(parked);
  CloseHandle(object);
}

// The first wait is woken (or the object kept for it) but takes its other,
// lower-numbered object, set just before: the object must then go on to the
// second wait. Several rounds: the first wait may also be quick enough to
// leave before the object is signalled, and then there is nothing to pass on.
TEST_P(TakenOnce, what_a_woken_wait_does_not_take_goes_to_the_next_wait) {
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    const HANDLE object = GetParam().make();
    const HANDLE lower = CreateEventA(nullptr, 0, 0, nullptr);
    DWORD first = WAIT_FAILED;
    std::thread firstWait([&] {
      const HANDLE both[] = {lower, object};
      first = WaitForMultipleObjects(2, both, 0, kPatienceMs);
      if (first == WAIT_OBJECT_0 + 1) GetParam().giveBack(object);
    });
    const bool firstParked = WaitUntilParked(object, 1);
    WaitOnThread second(object);
    const bool secondParked = WaitUntilParked(object, 2);
    SetEvent(lower);
    GetParam().signal(object);
    firstWait.join();
    ASSERT_TRUE(second.EndedByObject()) << "round " << round << ": the object was lost";
    EXPECT_EQ(first, WAIT_OBJECT_0) << "the lowest-numbered signalled object wins";
    EXPECT_TRUE(firstParked && secondParked);
    CloseHandle(lower);
    CloseHandle(object);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TakenOnce,
                         ::testing::Values(TakenOnceCase{"auto_reset_event", MakeAutoResetEvent, SetEvent, SetEvent},
                                           TakenOnceCase{"mutex", MakeOwnedMutex, ReleaseMutex, ReleaseMutex}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KernelMutex, a_freed_mutex_goes_to_the_wait_parked_longest) {
  const HANDLE mutex = CreateMutexA(nullptr, 1, nullptr);
  // Set once the releasing thread has asked again. A waiter holds the mutex
  // until then, so that the try meets it taken however the threads run:
  // otherwise both waiters may be done before the try and it rightly wins.
  const HANDLE askedAgain = CreateEventA(nullptr, 1, 0, nullptr);
  std::vector<int> order;  // guarded by the mutex itself
  const auto takeInTurn = [&](int who) {
    if (WaitForSingleObject(mutex, kPatienceMs) != WAIT_OBJECT_0) return;
    order.push_back(who);
    WaitForSingleObject(askedAgain, kPatienceMs);
    ReleaseMutex(mutex);
  };
  std::thread first(takeInTurn, 1);
  const bool firstParked = WaitUntilParked(mutex, 1);
  std::thread second(takeInTurn, 2);
  const bool secondParked = WaitUntilParked(mutex, 2);
  ReleaseMutex(mutex);
  // The releasing thread asking again at once must not starve the waits.
  const DWORD again = WaitForSingleObject(mutex, 0);
  SetEvent(askedAgain);
  if (again == WAIT_OBJECT_0) ReleaseMutex(mutex);
  first.join();
  second.join();
  ASSERT_TRUE(firstParked && secondParked);
  EXPECT_EQ(again, WAIT_TIMEOUT);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  CloseHandle(askedAgain);
  CloseHandle(mutex);
}

// What every parked wait may go on after: the object each wait names, made
// from a manual-reset gate that is set to end them all.
struct WakesAllCase {
  const char* name;
  HANDLE (*awaited)(HANDLE gate);
};
void PrintTo(const WakesAllCase& c, std::ostream* out) { *out << c.name; }

HANDLE TheGateItself(HANDLE gate) { return gate; }

unsigned PassTheGate(void* gate) {
  WaitForSingleObject(static_cast<HANDLE>(reinterpret_cast<std::uintptr_t>(gate)), INFINITE);
  return 0;
}
HANDLE ThreadThatPassesTheGate(HANDLE gate) {
  return rtl::_beginthreadex(nullptr, 0, PassTheGate, reinterpret_cast<void*>(std::uintptr_t{gate}), 0, nullptr);
}

class WakesAll : public ::testing::TestWithParam<WakesAllCase> {};

TEST_P(WakesAll, every_parked_wait_goes_on) {
  constexpr std::size_t kWaits = 3;
  const HANDLE gate = CreateEventA(nullptr, 1, 0, nullptr);
  const HANDLE awaited = GetParam().awaited(gate);
  ASSERT_NE(awaited, 0u);
  std::vector<std::unique_ptr<WaitOnThread>> waits;
  for (std::size_t i = 0; i < kWaits; ++i) waits.push_back(std::make_unique<WaitOnThread>(awaited));
  const bool parked = WaitUntilParked(awaited, kWaits);
  SetEvent(gate);
  std::size_t ended = 0;
  for (const auto& wait : waits) ended += wait->EndedByObject() ? 1 : 0;
  waits.clear();
  EXPECT_TRUE(parked);
  EXPECT_EQ(ended, kWaits);
  if (awaited != gate) CloseHandle(awaited);
  CloseHandle(gate);
}

INSTANTIATE_TEST_SUITE_P(Objects, WakesAll,
                         ::testing::Values(WakesAllCase{"manual_reset_event_set", TheGateItself},
                                           WakesAllCase{"thread_ended", ThreadThatPassesTheGate}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
