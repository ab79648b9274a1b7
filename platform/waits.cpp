// Waits on one or several objects, with board-time limits.
#include <vector>

#include "board/clock.h"
#include "platform/board_link.h"
#include "platform/kernel.h"
#include "platform/kernel_objects.h"

using namespace platform_internal;

namespace {

// Handles a wait may name at once, as the kernel's interface defines it.
constexpr DWORD kMaximumWaitObjects = 64;

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > kMaximumWaitObjects || handles == nullptr || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);  // waiting for all at once is not offered
    return WAIT_FAILED;
  }
  const DWORD self = CurrentThreadId();
  const auto deadline = ActiveClock().HostDeadline(std::uint64_t{ms} * 1000u);
  std::unique_lock<std::mutex> hold(KernelLock());
  std::vector<std::shared_ptr<KernelObject>> objects;
  objects.reserve(count);
  for (DWORD index = 0; index < count; ++index) {
    objects.push_back(LookupObject(handles[index]));
    if (!objects.back()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  // The lowest-numbered signalled object wins and takes the wait's effect.
  const auto takeSignalled = [&]() -> DWORD {
    for (DWORD index = 0; index < count; ++index) {
      if (objects[index]->Signalled(self)) {
        objects[index]->Acquire(self);
        return WAIT_OBJECT_0 + index;
      }
    }
    return WAIT_TIMEOUT;
  };
  while (true) {
    const DWORD result = takeSignalled();
    if (result != WAIT_TIMEOUT || ms == 0) return result;
    if (ms == INFINITE) {
      KernelChanged().wait(hold);
    } else if (KernelChanged().wait_until(hold, deadline) == std::cv_status::timeout) {
      return takeSignalled();  // one last look: a signal may have raced the deadline
    }
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) { return WaitForMultipleObjects(1, &handle, 0, ms); }
