/*
 * Puts threads to sleep on objects or on time, and wakes them. WaitAny first tries to take a
 * signalled object; failing that, it links the thread's own blocks into the objects' queues and
 * gives up the processor. Signal, FailWaiters and ExpireWaits finish such a wait through EndWait,
 * which leaves the result that WaitAny returns once the thread runs again. The queues and thread
 * states have no lock of their own, so callers must keep interrupts off throughout.
 */
#include "ports/board32/wait.h"

#include "ports/board32/check.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/ticks.h"
#include "platform/kernel_types.h"

namespace kernel {
namespace {

void Append(WaitQueue& queue, WaitBlock* block) {
  block->next = nullptr;
  block->prev = queue.tail;
  (queue.tail == nullptr ? queue.head : queue.tail->next) = block;
  queue.tail = block;
}

void Remove(WaitQueue& queue, WaitBlock* block) {
  (block->prev == nullptr ? queue.head : block->prev->next) = block->next;
  (block->next == nullptr ? queue.tail : block->next->prev) = block->prev;
  block->next = block->prev = nullptr;
}

// The wait of thread is over with result: off every queue, ready to run.
void EndWait(Thread* thread, std::uint32_t result) {
  // Unlinks the blocks of the objects that did not end the wait too; one left queued would let a
  // later signal end a wait that is already over.
  for (int i = 0; i < thread->blockCount; ++i) Remove(thread->blocks[i].object->waiters, &thread->blocks[i]);
  thread->blockCount = 0;
  thread->timed = false;
  thread->waitResult = result;
  MakeReady(thread);
}

// Tick counts wrap: a deadline is due once the difference turns
// non-negative, which holds for waits below 2^31 ticks; a longer one (24.8
// days) is as good as unlimited and is kept untimed.
constexpr std::uint32_t kLongestTimedWait = 0x7FFFFFFFu;
// A wait of 32 ticks begun at 0xFFFFFFF0 has deadline 0x10: the difference starts at -32 and
// reaches 0, due, at tick 0x10.
bool Due(std::uint32_t deadline, std::uint32_t tick) { return static_cast<std::int32_t>(tick - deadline) >= 0; }
bool TimedWait(const Thread& thread) {
  return thread.kind == Kind::kThread && thread.state == ThreadState::kWaiting && thread.timed;
}

}  // namespace

std::uint32_t WaitAny(Waitable* const* objects, int count, std::uint32_t ms) {
  Check(InterruptsAreOff() && count <= kMaxWaitObjects && TrapNesting() == 0);
  Thread* self = Current();
  for (int i = 0; i < count; ++i) {
    if (IsSignalledFor(*objects[i], self)) {
      TakeFor(*objects[i], self);
      return WAIT_OBJECT_0 + static_cast<std::uint32_t>(i);
    }
  }
  if (ms == 0) return WAIT_TIMEOUT;
  for (int i = 0; i < count; ++i) {
    self->blocks[i] = WaitBlock{self, objects[i], i, nullptr, nullptr};
    Append(objects[i]->waiters, &self->blocks[i]);
  }
  self->blockCount = count;
  // INFINITE is above the limit as well, so it needs no case of its own.
  self->timed = ms <= kLongestTimedWait;
  self->deadline = TickCount() + ms;
  self->waitResult = WAIT_TIMEOUT;
  self->state = ThreadState::kWaiting;
  Schedule();
  return self->waitResult;
}

void Signal(Waitable& object) {
  Check(InterruptsAreOff());
  // Each hand-over changes the queue; start again from its head until no
  // waiter is satisfied.
  bool handed = true;
  while (handed) {
    handed = false;
    for (WaitBlock* block = object.waiters.head; block != nullptr; block = block->next) {
      if (!IsSignalledFor(object, block->thread)) continue;
      TakeFor(object, block->thread);
      EndWait(block->thread, WAIT_OBJECT_0 + static_cast<std::uint32_t>(block->index));
      handed = true;
      // EndWait has cleared this block's links, so the walk cannot go on from it.
      break;
    }
  }
}

void FailWaiters(Waitable& object, std::uint32_t result) {
  while (object.waiters.head != nullptr) EndWait(object.waiters.head->thread, result);
}

void ExpireWaits(Thread* threads, int count, std::uint32_t tick) {
  for (int i = 0; i < count; ++i) {
    Thread& thread = threads[i];
    if (TimedWait(thread) && Due(thread.deadline, tick)) EndWait(&thread, WAIT_TIMEOUT);
  }
}

std::uint32_t TicksToNextDeadline(const Thread* threads, int count, std::uint32_t tick, std::uint32_t longest) {
  std::uint32_t ahead = longest;
  for (int i = 0; i < count; ++i) {
    const Thread& thread = threads[i];
    if (!TimedWait(thread)) continue;
    // Must precede the subtraction below, which would wrap to a huge number for a deadline already
    // passed.
    if (Due(thread.deadline, tick)) return 0;
    if (thread.deadline - tick < ahead) ahead = thread.deadline - tick;
  }
  return ahead;
}

}  // namespace kernel
