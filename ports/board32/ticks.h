// The kernel's clock: counter 0 of the 8254 as a rate generator, one
// interrupt a millisecond of board time. Each tick counts the time, ends
// the timed waits that are due and the current thread's slice.
#pragma once

#include <cstdint>

namespace kernel {

void StartTimer();
// Milliseconds since the timer started (wraps after 49.7 days).
[[nodiscard]] std::uint32_t TickCount();
// The timer's interrupt, called by the trap path with the line's EOI not yet sent.
void TimerInterrupt();

}  // namespace kernel
