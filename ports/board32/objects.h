// The kernel's objects: events, mutexes and threads, each a Waitable, so
// that one wait path (waits.cpp) serves them all, as Zephyr's wait queues
// do. Only what tells the kinds apart lives with each kind: whether an
// object is signalled for a thread, and what a successful wait takes from
// it.
//
// Invariant: every field here is touched with interrupts off (the kernel's
// one lock on a single processor); an interrupt handler reaches them only
// through SetEvent.
#pragma once

#include <cstdint>

namespace kernel {

struct Thread;

enum class Kind : std::uint8_t { kFree, kEvent, kMutex, kThread };

// A thread's part in one wait: it hangs on the queue of the object it waits
// for. A wait for several objects holds one block for each.
struct WaitBlock {
  Thread* thread = nullptr;
  struct Waitable* object = nullptr;
  int index = 0;  // the object's place in the caller's list
  WaitBlock* next = nullptr;
  WaitBlock* prev = nullptr;
};

// Threads waiting for an object, longest waiter first.
struct WaitQueue {
  WaitBlock* head = nullptr;
  WaitBlock* tail = nullptr;
};

struct Waitable {
  Kind kind = Kind::kFree;
  WaitQueue waiters;
};

struct Event : Waitable {
  bool manualReset = false;
  bool signalled = false;
};

struct Mutex : Waitable {
  Thread* owner = nullptr;
  std::uint32_t depth = 0;  // acquisitions by the owner not yet released
};

// Whether a wait by thread would be satisfied by object now, and the taking
// of it (an auto-reset event resets, a mutex gains an owner or a level).
[[nodiscard]] bool IsSignalledFor(const Waitable& object, const Thread* thread);
void TakeFor(Waitable& object, Thread* thread);

// What closing an object's handle does, by kind (events.cpp, mutexes.cpp,
// threads.cpp): waits still on it fail, and its slot is free again (a
// thread's once it has ended).
void CloseEventObject(Waitable& object);
void CloseMutexObject(Waitable& object);
void CloseThreadObject(Waitable& object);
// A thread that ends gives up the mutexes it holds.
void ReleaseMutexesOf(const Thread* thread);

}  // namespace kernel
