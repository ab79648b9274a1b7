// Events, mutexes, handles and waits without a board.
// Covers: recursive mutex ownership, auto- vs manual-reset events, the index
// WaitForMultipleObjects reports, stale handles, bad arguments.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel.h"

namespace {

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

}  // namespace
