// Threads of the runtime library's thread start, on host threads.
#include <pthread.h>

#include <algorithm>

#include "board/processor.h"
#include "platform/board_link.h"
#include "platform/fault_internal.h"
#include "platform/kernel.h"
#include "platform/kernel_objects.h"

using namespace platform_internal;

namespace {

// The loader asks for stacks as small as 8 KB, sized for its target. Host
// code (the C library's formatting, sanitizer redzones and shadow frames)
// needs far more, so no thread gets less than this.
constexpr std::size_t kMinimumStackBytes = 512 * 1024;

// Priorities the kernel accepts: idle (-15) to time critical (15).
constexpr int kLowestPriority = -15;
constexpr int kHighestPriority = 15;

void* ThreadStart(void* raw) {
  std::shared_ptr<ThreadObject> self(*static_cast<std::shared_ptr<ThreadObject>*>(raw));
  delete static_cast<std::shared_ptr<ThreadObject>*>(raw);
  AdoptCurrentThread(self);
  PrepareThreadForFaults();
  {
    std::unique_lock<std::mutex> hold(KernelLock());
    self->resumed.wait(hold, [&] { return self->suspendCount == 0; });
  }
  const DWORD exitCode = self->routine(self->argument);
  // A thread that ends with interrupts disabled must not leave the board's
  // one flag held for ever.
  ActiveProcessor().ReleaseIfHeld();
  {
    std::lock_guard<std::mutex> hold(KernelLock());
    self->exitCode = exitCode;
    self->ended = true;
    self->WakeAll();
  }
  return nullptr;
}

}  // namespace

namespace rtl {

HANDLE _beginthreadex(void* /*security*/, unsigned stackSize, ThreadRoutine routine, void* argument,
                      unsigned flags, unsigned* threadId) {
  if (routine == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  InstallFaultHandlers();
  auto thread = std::make_shared<ThreadObject>();
  thread->id = NextThreadId();
  thread->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  thread->routine = routine;
  thread->argument = argument;
  HANDLE handle = 0;
  {
    std::lock_guard<std::mutex> hold(KernelLock());
    handle = InsertObject(thread);
  }
  if (handle == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, kMinimumStackBytes));
  pthread_t host;
  auto* start = new std::shared_ptr<ThreadObject>(thread);
  const int failed = pthread_create(&host, &attributes, ThreadStart, start);
  pthread_attr_destroy(&attributes);
  if (failed) {
    delete start;
    std::lock_guard<std::mutex> hold(KernelLock());
    RemoveObject(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (threadId != nullptr) *threadId = thread->id;
  return handle;
}

}  // namespace rtl

DWORD ResumeThread(HANDLE handle) {
  std::lock_guard<std::mutex> hold(KernelLock());
  const auto thread = Lookup<ThreadObject>(handle);
  if (!thread) return 0xFFFFFFFFu;
  const DWORD previous = thread->suspendCount;
  if (previous == 0) return 0;
  if (--thread->suspendCount == 0) thread->resumed.notify_one();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  if (exitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(KernelLock());
  const auto thread = Lookup<ThreadObject>(handle);
  if (!thread) return 0;
  *exitCode = thread->ended ? thread->exitCode : STILL_ACTIVE;
  return 1;
}

HANDLE GetCurrentThread() { return kCurrentThreadPseudoHandle; }

DWORD GetCurrentThreadId() { return CurrentThreadId(); }

BOOL SetThreadPriority(HANDLE handle, int priority) {
  if (priority < kLowestPriority || priority > kHighestPriority) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> hold(KernelLock());
  const auto thread = Lookup<ThreadObject>(handle);
  if (!thread) return 0;
  // Recorded only: host scheduling needs no help for the loader's few threads,
  // and raising host priority would need privileges.
  thread->priority = priority;
  return 1;
}
