// Sleep(0) as a poll: a thread that polls for work (a port read that found no
// byte, a key another thread delivers) gives up the processor with Sleep(0)
// and looks again. Yielding alone would keep two such threads handing the
// processor to each other for ever, the board's processor (and the host
// running it) busy while nothing happens. So a Sleep(0) is a yield only when
// something happened since the thread's last one, something the poll may
// have waited for: a device interrupted, or a thread became ready (its timed
// wait ended, an object it waited for was signalled). Otherwise the poll has
// already looked since then and found nothing, and the thread pauses until
// the next such thing happens; at most kLongestIdlePollTicks, a last resort
// against a wake-up it could not see (a flag set by a thread that stays
// ready). Threads of lower levels run meanwhile, where a yield would have
// starved them.
//
// Both calls run with interrupts off.
#pragma once

#include <cstdint>

namespace kernel {

inline constexpr std::uint32_t kLongestIdlePollTicks = 250;

// Sleep(0) of the current thread.
void PollOrYield();
// Something a poll may wait for happened: every paused poll goes on.
void PollActivity();

}  // namespace kernel
