/*
 * Decides which thread runs and switches the processor to it. Ready threads wait in one first-in,
 * first-out list per level, and the running thread is taken out of its list. MakeReady and
 * CountSliceTick only set switchWanted; PreemptIfWanted acts on it later, once nesting allows. A
 * thread that gives up the processor first changes its state or queues itself, then Schedule picks
 * the successor and SwitchTo changes stacks. StartScheduler must run before the rest, since
 * current and idleThread are used without null checks.
 */
#include "ports/board32/scheduler.h"

#include "ports/board32/check.h"
#include "ports/board32/cpu_ops.h"
#include "ports/board32/idle_poll.h"
#include "ports/board32/threads.h"

extern "C" void kernel_switch_context(std::uint32_t* from, std::uint32_t to);

namespace kernel {
namespace {

// Win32 thread priorities and the level each runs at.
struct PriorityLevel {
  int priority;
  int level;
};
constexpr PriorityLevel kPriorityLevels[] = {
    {-15, 0},  // THREAD_PRIORITY_IDLE
    {-2, 1},   // LOWEST
    {-1, 2},   // BELOW_NORMAL
    {0, 3},    // NORMAL
    {1, 4},    // ABOVE_NORMAL
    {2, 5},    // HIGHEST: the loader's raised priority
    {15, 6},   // TIME_CRITICAL
};

struct ReadyQueue {
  Thread* head = nullptr;
  Thread* tail = nullptr;
};

constinit ReadyQueue ready[kLevelCount] = {};
constinit Thread* current = nullptr;
constinit Thread* idleThread = nullptr;
constinit bool switchWanted = false;
constinit bool sliceSpent = false;
constinit std::uint32_t sliceUsed = 0;
constinit int trapNesting = 0;
constinit int interruptDepth = 0;

int HighestReadyLevel() {
  for (int level = kLevelCount - 1; level >= 0; --level) {
    if (ready[level].head != nullptr) return level;
  }
  return kIdleLevel;
}

// Falls back to the idle thread, which sits in no list because its level of -1 cannot index one.
Thread* TakeHighestReady() {
  const int level = HighestReadyLevel();
  if (level == kIdleLevel) return idleThread;
  Thread* thread = ready[level].head;
  ready[level].head = thread->readyNext;
  // Enqueue tests the tail for emptiness, so a stale tail would lose the next thread queued here.
  if (ready[level].head == nullptr) ready[level].tail = nullptr;
  thread->readyNext = nullptr;
  return thread;
}

// The thread must not be queued already: clearing readyNext would cut off those behind it.
void Enqueue(Thread* thread) {
  thread->state = ThreadState::kReady;
  thread->readyNext = nullptr;
  ReadyQueue& queue = ready[thread->level];
  if (queue.tail == nullptr) {
    queue.head = thread;
  } else {
    queue.tail->readyNext = thread;
  }
  queue.tail = thread;
}

void SwitchTo(Thread* next) {
  Thread* previous = current;
  Check(InterruptsAreOff());
  switchWanted = false;
  sliceSpent = false;
  sliceUsed = 0;
  next->state = ThreadState::kRunning;
  // A thread that yields with no other at its level or above is picked again; it just starts a
  // fresh slice.
  if (next == previous) return;
  // The count belongs to the stack being left, so it is swapped along with the stack.
  previous->trapNesting = trapNesting;
  trapNesting = next->trapNesting;
  current = next;
  // Returns only when a later switch resumes the previous thread; a new thread starts in
  // ThreadBegin instead.
  kernel_switch_context(&previous->savedSp, next->savedSp);
}

// Where a new thread's first switch returns to.
[[noreturn]] void ThreadBegin() {
  Thread* self = current;
  // The switch was made with interrupts off, and a new thread has no earlier call to return
  // through that would restore them.
  asm volatile("sti" : : : "memory");
  ExitCurrentThread(self->routine(self->argument));
}

// The callee-saved registers kernel_switch_context pops, all 0 for a new thread.
constexpr int kSavedRegisters = 4;
constexpr std::uint32_t kStackAlignment = 16;

}  // namespace

Thread* Current() { return current; }
int& TrapNesting() { return trapNesting; }
int& InterruptDepth() { return interruptDepth; }

int LevelOfPriority(int priority) {
  for (const PriorityLevel& entry : kPriorityLevels) {
    if (entry.priority == priority) return entry.level;
  }
  return -1;
}

void StartScheduler(Thread* first, Thread* idle, std::uint32_t idleStackTop) {
  first->state = ThreadState::kRunning;
  current = first;
  idleThread = idle;
  idle->level = kIdleLevel;
  idle->savedSp = PrepareStack(idleStackTop);
  idle->state = ThreadState::kReady;
}

// With stackTop 0x20000 the zero lands at 0x1FFFC, ThreadBegin at 0x1FFF8, and the result is
// 0x1FFE8 after four register words.
std::uint32_t PrepareStack(std::uint32_t stackTop) {
  auto* sp = reinterpret_cast<std::uint32_t*>(stackTop & ~(kStackAlignment - 1));
  *--sp = 0;  // ThreadBegin's return address: it never returns
  *--sp = reinterpret_cast<std::uint32_t>(&ThreadBegin);
  for (int i = 0; i < kSavedRegisters; ++i) *--sp = 0;
  return reinterpret_cast<std::uint32_t>(sp);
}

bool ReadyAtOrAbove(int level) { return HighestReadyLevel() >= level; }

void MakeReady(Thread* thread) {
  Check(InterruptsAreOff() && thread->state != ThreadState::kRunning && thread->state != ThreadState::kEnded);
  Enqueue(thread);
  // A thread that runs again may change what a poll waits for.
  if (!thread->idlePolling) PollActivity();
  // A thread woken at the current one's own level does not preempt it; it waits for the slice to
  // end.
  if (thread->level > current->level || current->state != ThreadState::kRunning) switchWanted = true;
}

// Searches the list of the thread's present level, so call it before changing that level. A thread
// not found there changes nothing.
void Unready(Thread* thread) {
  ReadyQueue& queue = ready[thread->level];
  Thread* previous = nullptr;
  for (Thread* at = queue.head; at != nullptr; previous = at, at = at->readyNext) {
    if (at != thread) continue;
    (previous == nullptr ? queue.head : previous->readyNext) = at->readyNext;
    if (queue.tail == at) queue.tail = previous;
    at->readyNext = nullptr;
    return;
  }
}

void Schedule() {
  // The current thread has left the processor (or is the idle thread, which never queues).
  Check(current == idleThread || current->state != ThreadState::kRunning);
  SwitchTo(TakeHighestReady());
}

void YieldCurrent() {
  if (current == idleThread) return;
  Enqueue(current);
  Schedule();
}

void PreemptIfWanted(int allowedNesting) {
  Check(InterruptsAreOff());
  // The request stays set here, so a later call outside the trap can still honour it.
  if (!switchWanted || trapNesting > allowedNesting || interruptDepth > 0) return;
  const int best = HighestReadyLevel();
  if (current == idleThread) {
    if (best != kIdleLevel) Schedule();
    return;
  }
  if (best > current->level || (best == current->level && sliceSpent)) {
    Enqueue(current);
    Schedule();
    return;
  }
  // The request is outdated, for example because the woken thread was lowered before this call.
  switchWanted = false;
}

void CountSliceTick() {
  // The count keeps growing past the limit while no peer is ready, so a peer arriving later is
  // noticed at the next tick.
  if (current == idleThread || ++sliceUsed < kSliceTicks) return;
  if (ready[current->level].head != nullptr) {
    sliceSpent = true;
    switchWanted = true;
  }
}

void EndCurrent() {
  current->state = ThreadState::kEnded;
  Schedule();
}

}  // namespace kernel
