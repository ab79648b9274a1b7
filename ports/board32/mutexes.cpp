// Recursive mutexes: the owner may wait again and must release as often; a
// freed mutex goes straight to its longest waiter.
#include "ports/board32/cpu_ops.h"
#include "ports/board32/handles.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/wait.h"
#include "ports/board32/objects.h"
#include "ports/board32/pool.h"
#include "ports/board32/win32.h"

namespace kernel {
namespace {

constexpr int kMutexSlots = 32;
constinit Mutex mutexes[kMutexSlots] = {};

void Free(Mutex& mutex) {
  mutex.owner = nullptr;
  mutex.depth = 0;
  Signal(mutex);
}

}  // namespace

void CloseMutexObject(Waitable& object) {
  FailWaiters(object, WAIT_FAILED);
  object.kind = Kind::kFree;
}

// A thread that ends gives up what it holds, so its waiters are not stuck.
void ReleaseMutexesOf(const Thread* thread) {
  for (Mutex& mutex : mutexes) {
    if (mutex.kind == Kind::kMutex && mutex.owner == thread) Free(mutex);
  }
}

}  // namespace kernel

using namespace kernel;

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES attributes, WINBOOL initialOwner, LPCSTR name) {
  if (attributes != nullptr || name != nullptr) return AsHandle(Fail(ERROR_INVALID_PARAMETER));
  const InterruptsOff off;
  std::uint32_t handle = 0;
  if (Mutex* mutex = OpenFromPool(mutexes, Kind::kMutex, &handle)) {
    mutex->owner = initialOwner != 0 ? Current() : nullptr;
    mutex->depth = initialOwner != 0 ? 1 : 0;
    return AsHandle(handle);
  }
  return AsHandle(Fail(ERROR_NOT_ENOUGH_MEMORY));
}

WINBOOL WINAPI ReleaseMutex(HANDLE handle) {
  const InterruptsOff off;
  auto* mutex = static_cast<Mutex*>(Resolve(HandleValue(handle), Kind::kMutex));
  if (mutex == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (mutex->owner != Current()) return Fail(ERROR_NOT_OWNER);
  if (--mutex->depth == 0) {
    Free(*mutex);
    PreemptIfWanted();
  }
  return TRUE;
}
