// The kernel's clock. Counter 1 of the 8254 runs free and keeps the time:
// the tick count is the whole milliseconds (1193 input clocks) it has
// counted. Counter 0 is a one-shot on IRQ 0, armed for the next moment the
// kernel needs the processor back: the next tick while threads run (it ends
// timed waits and time slices), the earliest timed wait's end while only the
// idle thread can run, so that an idle board is woken a few times a second
// instead of a thousand. An early wake (any other interrupt) reads the time
// from counter 1, so no tick is lost and the count never drifts from it.
#pragma once

#include <cstdint>

namespace kernel {

void StartTimer();
// Milliseconds since the timer started (wraps after 49.7 days).
[[nodiscard]] std::uint32_t TickCount();
// The timer's interrupt, called by the trap path with the line's EOI not yet sent.
void TimerInterrupt();
// The idle thread, with interrupts off, just before it halts: the timer
// need not come before the next timed wait ends.
void TimerIdle();
// Any other interrupt: a timer let sleep by TimerIdle counts the time that
// passed and ticks again.
void TimerWake();

}  // namespace kernel
