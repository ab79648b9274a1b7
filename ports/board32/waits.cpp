// The Win32 waits, Sleep, GetTickCount and CloseHandle over the one wait
// path (wait.h).
#include "ports/board32/cpu_ops.h"
#include "ports/board32/handles.h"
#include "ports/board32/idle_poll.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/thread.h"
#include "ports/board32/ticks.h"
#include "ports/board32/wait.h"
#include "ports/board32/win32.h"

namespace kernel {
namespace {

Waitable* ResolveWaitable(HANDLE handle) {
  // The pseudo-handle means whichever thread is calling, so it is answered without a handle
  // lookup.
  if (HandleValue(handle) == kCurrentThreadPseudoHandle) return Current();
  return Resolve(HandleValue(handle), Kind::kFree);
}

}  // namespace
}  // namespace kernel

using namespace kernel;

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD ms) {
  // Held from the lookup until the thread is queued, so that no other thread can close the handle
  // or signal the object in between.
  const InterruptsOff off;
  Waitable* object = ResolveWaitable(handle);
  if (object == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return WaitAny(&object, 1, ms);
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, WINBOOL waitAll, DWORD ms) {
  // Waiting for all at once is not offered: the loader waits for any.
  if (waitAll != 0 || count == 0 || count > static_cast<DWORD>(kMaxWaitObjects) || handles == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const InterruptsOff off;
  Waitable* objects[kMaxWaitObjects];
  // Every handle is resolved before WaitAny may take anything: one bad handle fails the call with
  // no event or mutex used up.
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = ResolveWaitable(handles[i]);
    if (objects[i] == nullptr) {
      Fail(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  return WaitAny(objects, static_cast<int>(count), ms);
}

void WINAPI Sleep(DWORD ms) {
  const InterruptsOff off;
  // WaitAny returns at once for 0 ms without giving up the processor, so a zero sleep takes its
  // own path.
  if (ms == 0) {
    PollOrYield();
    return;
  }
  (void)WaitAny(nullptr, 0, ms);
}

// Needs no InterruptsOff: the count is a single 32-bit word, read in one load.
DWORD WINAPI GetTickCount() { return TickCount(); }

WINBOOL WINAPI CloseHandle(HANDLE handle) {
  const InterruptsOff off;
  // The handle's entry goes first; what then happens to the object depends on its kind.
  Waitable* object = CloseHandleEntry(HandleValue(handle));
  if (object == nullptr) return Fail(ERROR_INVALID_HANDLE);
  switch (object->kind) {
    case Kind::kEvent:
      CloseEventObject(*object);
      break;
    case Kind::kMutex:
      CloseMutexObject(*object);
      break;
    case Kind::kThread:
      CloseThreadObject(*object);
      break;
    case Kind::kFree:
      break;
  }
  PreemptIfWanted();  // a failed waiter may outrank the caller
  return TRUE;
}
