// Events: unnamed, manual- or auto-reset.
#include "platform/kernel.h"
#include "platform/kernel_objects.h"

using namespace platform_internal;

namespace {

BOOL ChangeEvent(HANDLE handle, bool signalled) {
  std::lock_guard<std::mutex> hold(KernelLock());
  const auto event = Lookup<EventObject>(handle);
  if (!event) return 0;
  event->signalled = signalled;
  if (!signalled) return 1;
  // One wait resets an auto-reset event: waking more would only make them look in vain.
  if (event->manualReset) {
    event->WakeAll();
  } else {
    event->WakeOne();
  }
  return 1;
}

}  // namespace

HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name) {
  if (attributes != nullptr || (name != nullptr && *name != '\0')) {
    SetLastError(ERROR_INVALID_PARAMETER);  // only unnamed events without attributes exist here
    return 0;
  }
  std::lock_guard<std::mutex> hold(KernelLock());
  const HANDLE handle = InsertObject(std::make_shared<EventObject>(manualReset != 0, initialState != 0));
  if (handle == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return handle;
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, true); }

BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, false); }
