// CMutex: recursive for its owner (two locks need two unlocks before another
// thread gets it, a third unlock fails), mutual exclusion between two task
// threads (the thread sanitizer sees any access the lock fails to order), and
// the message when the kernel has no mutex left.
#include "framework/mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "framework/task.h"
#include "platform/kernel.h"
#include "tests/framework/console_capture.h"
#include "tests/framework/kernel_exhaustion.h"

namespace {

// Whether another thread could take the mutex now (it gives it back at once).
bool FreeForOthers(const CMutex& mutex) {
  bool acquired = false;
  std::thread other([&] {
    acquired = WaitForSingleObject(mutex.Handle(), 0) == WAIT_OBJECT_0;
    if (acquired) {
      ReleaseMutex(mutex.Handle());
    }
  });
  other.join();
  return acquired;
}

TEST(Mutex, OwnerLocksTwiceAndMustUnlockTwice) {
  CMutex mutex;
  EXPECT_EQ(mutex.Lock(), 1);
  EXPECT_EQ(mutex.Lock(), 1);
  EXPECT_FALSE(FreeForOthers(mutex));
  EXPECT_NE(mutex.Unlock(), 0);
  EXPECT_FALSE(FreeForOthers(mutex)) << "one unlock released both levels";
  EXPECT_NE(mutex.Unlock(), 0);
  EXPECT_TRUE(FreeForOthers(mutex));
  EXPECT_EQ(mutex.Unlock(), 0) << "unlocking a mutex not held";
}

// Two threads add to one plain counter under the lock.
struct Adder : CTaskBody {
  static constexpr int kRounds = 2000;
  int Run(int /*param*/, CTASKM* /*task*/) override {
    for (int i = 0; i < kRounds; ++i) {
      lock->Lock();
      const int seen = *counter;
      Sleep(0);  // let the other thread run inside the section if the lock fails
      *counter = seen + 1;
      lock->Unlock();
    }
    return 0;
  }
  CMutex* lock = nullptr;
  int* counter = nullptr;
};

TEST(Mutex, KeepsTwoTasksOutOfEachOther) {
  CMutex lock;
  int counter = 0;
  Adder adder;
  adder.lock = &lock;
  adder.counter = &counter;
  auto* first = new CTASKM(&adder, 0, 16384, 0);
  auto* second = new CTASKM(&adder, 0, 16384, 0);
  ResumeThread(first->Thread());
  ResumeThread(second->Thread());
  WaitForSingleObject(first->Thread(), INFINITE);
  WaitForSingleObject(second->Thread(), INFINITE);
  delete first;
  delete second;
  EXPECT_EQ(counter, 2 * Adder::kRounds);
}

TEST(Mutex, MutexTheKernelCannotCreateIsReported) {
  ConsoleCapture console;
  HandleTableExhausted exhausted;
  CMutex mutex;
  exhausted.Release();
  EXPECT_EQ(mutex.Handle(), 0u);
  EXPECT_EQ(console.Text(), "Panic:Cannot create CMutex\n");
}

}  // namespace
