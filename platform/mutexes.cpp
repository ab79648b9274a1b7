// Mutexes: unnamed, recursive for their owner.
#include "platform/kernel.h"
#include "platform/kernel_objects.h"

using namespace platform_internal;

HANDLE CreateMutexA(void* attributes, BOOL initialOwner, const char* name) {
  if (attributes != nullptr || (name != nullptr && *name != '\0')) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only unnamed mutexes without attributes exist here
    return 0;
  }
  auto mutex = std::make_shared<MutexObject>();
  // Done before taking KernelLock: no other thread can reach the mutex until it has a handle.
  // Depth goes from 0 to 1.
  if (initialOwner) mutex->Acquire(CurrentThreadObject());
  std::lock_guard<std::mutex> hold(KernelLock());
  const HANDLE handle = InsertObject(std::move(mutex));
  if (handle == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

BOOL ReleaseMutex(HANDLE handle) {
  const auto self = CurrentThreadObject();
  std::lock_guard<std::mutex> hold(KernelLock());
  const auto mutex = Lookup<MutexObject>(handle);
  if (!mutex) return 0;
  if (mutex->owner != self || mutex->depth == 0) {
    SetLastError(ERROR_NOT_OWNER);
    return 0;
  }
  // Locked three times, depth is 3: two releases leave the caller as owner, and the third reaches
  // 0 and frees it.
  if (--mutex->depth != 0) return 1;
  mutex->Free();
  return 1;
}

BOOL CloseHandle(HANDLE handle) {
  if (handle == kCurrentThreadPseudoHandle) return 1;  // nothing to close, as the kernel does
  std::lock_guard<std::mutex> hold(KernelLock());
  // A wait in progress holds its own shared reference, so closing the handle does not destroy the
  // object it is parked on.
  if (RemoveObject(handle)) return 1;
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}
