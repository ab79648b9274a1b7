#include "ports/board32/idle_poll.h"

#include "ports/board32/objects.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/thread.h"
#include "ports/board32/wait.h"

namespace kernel {
namespace {

// The paused polls wait for this manual-reset event, which is signalled
// only for the moment of a wake-up: every poller goes on, none is left set.
constinit Event activity{};
constinit int pausedPolls = 0;
constinit std::uint32_t activities = 0;  // wraps; only compared for change
constinit bool waking = false;  // a wake-up makes pollers ready, which is no activity of its own

}  // namespace

void PollOrYield() {
  Thread* self = Current();
  if (self->pollsSeen != activities) {
    // The poll may find what came since it last looked: look again, after
    // the threads of this level that wait their turn.
    self->pollsSeen = activities;
    if (ReadyAtOrAbove(self->level)) YieldCurrent();
    return;
  }
  activity.kind = Kind::kEvent;
  activity.manualReset = true;
  Waitable* const objects[] = {&activity};
  self->idlePolling = true;
  ++pausedPolls;
  static_cast<void>(WaitAny(objects, 1, kLongestIdlePollTicks));
  --pausedPolls;
  self->idlePolling = false;
  self->pollsSeen = activities;
}

void PollActivity() {
  if (waking) return;
  ++activities;
  if (pausedPolls == 0) return;
  waking = true;
  activity.signalled = true;
  Signal(activity);
  activity.signalled = false;
  waking = false;
}

}  // namespace kernel
