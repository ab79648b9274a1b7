// Events: a pool of them behind handles. SetEvent is the one call an
// interrupt handler may make; inside a trap it only readies the waiter and
// the way out of the trap switches.
#include "ports/board32/cpu_ops.h"
#include "ports/board32/handles.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/wait.h"
#include "ports/board32/objects.h"
#include "ports/board32/pool.h"
#include "ports/board32/win32.h"

namespace kernel {
namespace {

constexpr int kEventSlots = 64;
constinit Event events[kEventSlots] = {};

}  // namespace

void CloseEventObject(Waitable& object) {
  FailWaiters(object, WAIT_FAILED);
  object.kind = Kind::kFree;
}

}  // namespace kernel

using namespace kernel;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, WINBOOL manualReset, WINBOOL initialState,
                           LPCSTR name) {
  // Named events and security are not part of this kernel.
  if (attributes != nullptr || name != nullptr) return AsHandle(Fail(ERROR_INVALID_PARAMETER));
  const InterruptsOff off;
  std::uint32_t handle = 0;
  if (Event* event = OpenFromPool(events, Kind::kEvent, &handle)) {
    event->manualReset = manualReset != 0;
    event->signalled = initialState != 0;
    return AsHandle(handle);
  }
  return AsHandle(Fail(ERROR_NOT_ENOUGH_MEMORY));
}

WINBOOL WINAPI SetEvent(HANDLE handle) {
  const InterruptsOff off;
  auto* event = static_cast<Event*>(Resolve(HandleValue(handle), Kind::kEvent));
  if (event == nullptr) return Fail(ERROR_INVALID_HANDLE);
  event->signalled = true;
  Signal(*event);
  PreemptIfWanted();
  return TRUE;
}

WINBOOL WINAPI ResetEvent(HANDLE handle) {
  const InterruptsOff off;
  auto* event = static_cast<Event*>(Resolve(HandleValue(handle), Kind::kEvent));
  if (event == nullptr) return Fail(ERROR_INVALID_HANDLE);
  event->signalled = false;
  return TRUE;
}
