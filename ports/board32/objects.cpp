/*
 * Holds the part of a wait that differs by kind: IsSignalledFor tests and changes nothing, and
 * TakeFor applies the effect without testing again, so the caller must test first.
 */
#include "ports/board32/objects.h"

#include "ports/board32/thread.h"

namespace kernel {

bool IsSignalledFor(const Waitable& object, const Thread* thread) {
  switch (object.kind) {
    case Kind::kEvent:
      return static_cast<const Event&>(object).signalled;
    case Kind::kMutex: {
      const Mutex& mutex = static_cast<const Mutex&>(object);
      return mutex.owner == nullptr || mutex.owner == thread;  // recursive for its owner
    }
    case Kind::kThread:
      return static_cast<const Thread&>(object).state == ThreadState::kEnded;
    case Kind::kFree:
      break;
  }
  return false;
}

void TakeFor(Waitable& object, Thread* thread) {
  switch (object.kind) {
    case Kind::kEvent: {
      Event& event = static_cast<Event&>(object);
      if (!event.manualReset) event.signalled = false;
      break;
    }
    case Kind::kMutex: {
      Mutex& mutex = static_cast<Mutex&>(object);
      mutex.owner = thread;
      // The first take makes depth 1 and a second by the owner 2; ReleaseMutex frees it at 0.
      ++mutex.depth;
      break;
    }
    // Nothing is taken from a thread, so its end can satisfy several waits.
    case Kind::kThread:
    case Kind::kFree:
      break;
  }
}

}  // namespace kernel
