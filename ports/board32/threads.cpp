// Threads: creation (suspended or not), resumption, priority, the exit code
// and the end. A thread's slot is freed when it has ended and its handle is
// closed, whichever comes last.
#include "ports/board32/threads.h"

#include "ports/board32/cpu_ops.h"
#include "ports/board32/handles.h"
#include "ports/board32/pool.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/wait.h"
#include "ports/board32/win32.h"
#include "platform/kernel.h"

namespace kernel {
namespace {

constexpr std::uint32_t kNoSuspend = 0;
constexpr std::uint32_t kResumeFailed = 0xFFFFFFFFu;
constexpr int kNoStackSlot = -1;

constinit Thread threads[kThreadSlots] = {};
// Indexed by stack slot, which can differ from the thread's index: the first thread occupies a
// thread slot but no stack slot.
constinit bool stackSlotUsed[kThreadSlots] = {};
constinit std::uint32_t stackBase = 0;
constinit int stackSlots = 0;
constinit std::uint32_t nextId = 1;

// Finding and marking the slot are separate steps, so the caller must have interrupts off.
int TakeStackSlot() {
  for (int i = 0; i < stackSlots; ++i) {
    if (stackSlotUsed[i]) continue;
    stackSlotUsed[i] = true;
    return i;
  }
  return kNoStackSlot;
}

void FreeSlot(Thread& thread) {
  if (thread.stackSlot != kNoStackSlot) stackSlotUsed[thread.stackSlot] = false;
  thread.kind = Kind::kFree;
}

// The pseudo handle is tested first because it stands for whichever thread is calling, not for an
// entry to look up.
Thread* ResolveThread(HANDLE handle) {
  if (HandleValue(handle) == kCurrentThreadPseudoHandle) return Current();
  return static_cast<Thread*>(Resolve(HandleValue(handle), Kind::kThread));
}

}  // namespace

// Its stack stays in use until the switch away, which comes before anything
// can take the freed slot (interrupts are off).
void ExitCurrentThread(std::uint32_t code) {
  (void)SaveFlagsCli();
  Thread* self = Current();
  // The exit code and the ended state are stored before Signal, so a woken waiter finds both in
  // place.
  self->exitCode = code;
  ReleaseMutexesOf(self);
  self->state = ThreadState::kEnded;
  Signal(*self);
  // With the handle still open the slot is kept for GetExitCodeThread, and CloseThreadObject frees
  // it later.
  if (!self->handleOpen) FreeSlot(*self);
  EndCurrent();
  HaltForever();  // not reached: an ended thread is never switched to
}

Thread* ThreadTable() { return threads; }

// A partial slot at the end is left unused: 300 KiB gives 2 stacks. Until this is called there are
// no stack slots and _beginthreadex fails.
void SetStackRegion(std::uint32_t base, std::uint32_t size) {
  stackBase = base;
  const std::uint32_t slots = size / kStackSlotBytes;
  stackSlots = slots < static_cast<std::uint32_t>(kThreadSlots) ? static_cast<int>(slots) : kThreadSlots;
}

// Takes slot 0 without looking whether it is in use, so it must come before any thread is created.
Thread* AdoptFirstThread() {
  Thread& first = threads[0];
  first = Thread{};
  first.kind = Kind::kThread;
  first.level = kNormalLevel;
  first.id = nextId++;
  first.stackSlot = kNoStackSlot;
  return &first;
}

// Closing the handle does not stop a live thread; ExitCurrentThread then frees the slot at its
// end.
void CloseThreadObject(Waitable& object) {
  Thread& thread = static_cast<Thread&>(object);
  thread.handleOpen = false;
  if (thread.state == ThreadState::kEnded) FreeSlot(thread);
}

}  // namespace kernel

using namespace kernel;

namespace rtl {

HANDLE _beginthreadex(void* /*security*/, unsigned stackSize, ThreadRoutine routine, void* argument,
                      unsigned flags, unsigned* threadId) {
  if (routine == nullptr) return AsHandle(Fail(ERROR_INVALID_PARAMETER));
  // A larger request is refused rather than given a stack smaller than it asked for.
  if (stackSize > kStackSlotBytes) return AsHandle(Fail(ERROR_NOT_ENOUGH_MEMORY));
  const InterruptsOff off;
  const int slot = TakeStackSlot();
  if (slot == kNoStackSlot) return AsHandle(Fail(ERROR_NOT_ENOUGH_MEMORY));
  std::uint32_t handle = 0;
  Thread* thread = OpenFromPool(threads, Kind::kThread, &handle);
  if (thread == nullptr) {
    // Without this the stack slot would stay marked with no thread to release it.
    stackSlotUsed[slot] = false;
    return AsHandle(Fail(ERROR_NOT_ENOUGH_MEMORY));
  }
  thread->stackSlot = slot;
  thread->level = kNormalLevel;
  thread->id = nextId++;
  thread->handleOpen = true;
  thread->routine = routine;
  thread->argument = argument;
  // Stacks grow downwards, so the thread starts from the end of its slot: slot 0 starts at
  // stackBase plus 128 KiB.
  thread->savedSp = PrepareStack(stackBase + (static_cast<std::uint32_t>(slot) + 1) * kStackSlotBytes);
  // Stored before the thread can run, so the new thread never sees the id unset.
  if (threadId != nullptr) *threadId = thread->id;
  if ((flags & CREATE_SUSPENDED) != 0) {
    thread->state = ThreadState::kSuspended;
    thread->suspendCount = 1;
  } else {
    MakeReady(thread);
    // A creator below the normal level may lose the processor here, before it has the handle; one
    // at or above it carries on.
    PreemptIfWanted();
  }
  return AsHandle(handle);
}

}  // namespace rtl

DWORD WINAPI ResumeThread(HANDLE handle) {
  const InterruptsOff off;
  Thread* thread = ResolveThread(handle);
  if (thread == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return kResumeFailed;
  }
  const std::uint32_t previous = thread->suspendCount;
  if (previous == kNoSuspend) return previous;
  // For a thread created suspended, the first call returns 1 and queues it; a second call returns
  // 0 and changes nothing.
  if (--thread->suspendCount == kNoSuspend && thread->state == ThreadState::kSuspended) {
    MakeReady(thread);
    PreemptIfWanted();
  }
  return previous;
}

WINBOOL WINAPI SetThreadPriority(HANDLE handle, int priority) {
  const InterruptsOff off;
  Thread* thread = ResolveThread(handle);
  if (thread == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const int level = LevelOfPriority(priority);
  if (level < 0) return Fail(ERROR_INVALID_PARAMETER);
  const bool lowered = level < thread->level;
  if (thread->state == ThreadState::kReady) {
    // The order matters: Unready needs the old level to find the list, and MakeReady queues at the
    // tail of the new one.
    Unready(thread);
    thread->level = level;
    MakeReady(thread);
  } else {
    // Such a thread is in no ready list, so the new level simply applies when it is next queued or
    // compared.
    thread->level = level;
  }
  // A current thread that lowered itself may have to let a ready one run.
  if (thread == Current() && lowered) YieldCurrent();
  PreemptIfWanted();
  return TRUE;
}

// A thread that ends with STILL_ACTIVE as its own exit code cannot be told from a running one.
WINBOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  const InterruptsOff off;
  const Thread* thread = ResolveThread(handle);
  if (thread == nullptr || exitCode == nullptr) return Fail(ERROR_INVALID_HANDLE);
  *exitCode = thread->state == ThreadState::kEnded ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

// The value means the calling thread wherever it is used, so handing it to another thread makes it
// refer to that one.
HANDLE WINAPI GetCurrentThread() { return AsHandle(kCurrentThreadPseudoHandle); }

DWORD WINAPI GetCurrentThreadId() { return Current()->id; }

