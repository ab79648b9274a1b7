// The one wait path of every object (Zephyr's shape): a thread waits for
// any of a few objects, or for nothing but time; an object that becomes
// signalled hands itself to its longest waiter that it satisfies (an
// auto-reset event to one, a manual-reset event and a thread's end to all,
// a freed mutex to one), so a woken thread never finds its object taken.
//
// All of it runs with interrupts off.
#pragma once

#include <cstdint>

#include "ports/board32/thread.h"

namespace kernel {

// The index of the first signalled object, taken; or, after waiting up to
// ms ticks (INFINITE: no limit), the index of the object that ended the
// wait, or WAIT_TIMEOUT. count may be 0: a pure sleep.
std::uint32_t WaitAny(Waitable* const* objects, int count, std::uint32_t ms);
// The object may now satisfy waiters: hands it to as many as it can.
void Signal(Waitable& object);
// Ends every wait on object with result (an object closed under its waiters).
void FailWaiters(Waitable& object, std::uint32_t result);
// The timer's part: ends the timed waits that are due at tick.
void ExpireWaits(Thread* threads, int count, std::uint32_t tick);
// Ticks from tick until the first timed wait ends, at most longest (none ends sooner).
[[nodiscard]] std::uint32_t TicksToNextDeadline(const Thread* threads, int count, std::uint32_t tick,
                                                std::uint32_t longest);

}  // namespace kernel
