// Preemptive priority scheduling on one processor: the highest ready level
// runs, round robin within it, a time slice at a time; the idle thread
// halts the processor when no thread is ready.
//
// Invariants (interrupts off is the kernel's only lock; check.h checks them):
// - every function here is called with interrupts off;
// - a switch never happens while a trap is active on the current stack,
//   except from LeaveInterrupt at the outermost level: a wake-up made inside
//   an interrupt only marks the switch as wanted, and the way out of the
//   trap (or LeaveInterrupt) makes it;
// - the switched-out thread keeps its trap nesting and its EFLAGS: it gets
//   both back where it left off.
#pragma once

#include <cstdint>

#include "ports/board32/thread.h"

namespace kernel {

// Priority levels, lowest first; the table in scheduler.cpp maps the Win32
// priorities onto them.
inline constexpr int kLevelCount = 7;
inline constexpr int kNormalLevel = 3;
inline constexpr int kIdleLevel = -1;  // the idle thread's, below every level
inline constexpr std::uint32_t kSliceTicks = 10;

[[nodiscard]] Thread* Current();
// Win32 priority -> level, -1 for a priority the kernel does not offer.
[[nodiscard]] int LevelOfPriority(int priority);

// Adopts the caller's flow as the first thread and builds the idle thread.
void StartScheduler(Thread* first, Thread* idle, std::uint32_t idleStackTop);
// A new thread's stack, laid out so that the first switch to it starts its
// routine with interrupts on and ends the thread when the routine returns.
std::uint32_t PrepareStack(std::uint32_t stackTop);

// Whether a thread of this level or above is ready to run (the current one aside).
[[nodiscard]] bool ReadyAtOrAbove(int level);

void MakeReady(Thread* thread);
void Unready(Thread* thread);  // takes a ready thread out of its queue
// Gives the processor to another thread: the current one has stopped
// running (waits, ended) or has put itself back in its queue.
void Schedule();
// Sleep(0): to the back of its level's queue.
void YieldCurrent();
// Switches if a wake-up asked for it and no trap beyond allowedNesting is
// active on the current stack.
void PreemptIfWanted(int allowedNesting = 0);
// The timer's part: counts the current thread's slice.
void CountSliceTick();
// The current thread has ended: switches away for good.
void EndCurrent();

// Traps active on the current stack (trap.cpp keeps it up to date).
int& TrapNesting();
// EnterInterrupt levels not yet left.
int& InterruptDepth();

}  // namespace kernel
