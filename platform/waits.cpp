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

using Objects = std::vector<std::shared_ptr<KernelObject>>;

// The lowest-numbered signalled object wins and takes the wait's effect.
DWORD TakeSignalled(const Objects& objects, const std::shared_ptr<ThreadObject>& self) {
  for (std::size_t index = 0; index < objects.size(); ++index) {
    if (objects[index]->Signalled(*self)) {
      objects[index]->Acquire(self);
      return WAIT_OBJECT_0 + static_cast<DWORD>(index);
    }
  }
  return WAIT_TIMEOUT;
}

// Each time the wait goes (back) to sleep: a thread it now waits for, which
// may have changed since it last looked (a mutex taken by someone else), is
// told so.
void TellAwaitedThreads(const Objects& objects) {
  for (const auto& object : objects) {
    if (ThreadObject* awaited = object->AwaitedThread()) ThreadAwaited(*awaited);
  }
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > kMaximumWaitObjects || handles == nullptr || waitAll) {
    SetLastError(ERROR_INVALID_PARAMETER);  // waiting for all at once is not offered
    return WAIT_FAILED;
  }
  const auto self = CurrentThreadObject();
  const auto deadline = ActiveClock().HostDeadline(std::uint64_t{ms} * 1000u);
  std::unique_lock<std::mutex> hold(KernelLock());
  Objects objects;
  objects.reserve(count);
  for (DWORD index = 0; index < count; ++index) {
    objects.push_back(LookupObject(handles[index]));
    if (!objects.back()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  DWORD result = TakeSignalled(objects, self);
  if (result != WAIT_TIMEOUT || ms == 0) return result;
  // Parked under the same lock as the look that found nothing: a change that
  // comes after that look finds this wait on the object's list.
  Waiter waiter(*self);
  for (const auto& object : objects) object->Park(waiter);
  const auto woken = [&waiter] { return waiter.woken; };
  while (result == WAIT_TIMEOUT) {
    TellAwaitedThreads(objects);
    if (ms == INFINITE) {
      waiter.wake.wait(hold, woken);
    } else if (!waiter.wake.wait_until(hold, deadline, woken)) {
      result = TakeSignalled(objects, self);  // one last look: a signal may have raced the deadline
      break;
    }
    waiter.woken = false;
    result = TakeSignalled(objects, self);
  }
  for (const auto& object : objects) object->Unpark(waiter);
  return result;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD ms) { return WaitForMultipleObjects(1, &handle, 0, ms); }
