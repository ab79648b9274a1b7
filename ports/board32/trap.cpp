// The one way in for every interrupt and exception (xv6's trap()): the
// stubs pass the frame here. Exceptions go to the thread's fault guard or
// the hook; the timer's line to
// the clock; any other line to its handler, or is ended when it has none.
// On the way out of the outermost trap a wanted switch is made.
//
// EnterInterrupt and LeaveInterrupt bracket a handler's body: inside, a
// wake-up only marks the switch; LeaveInterrupt at the outermost level
// makes it at once, so the woken thread runs before the handler's own
// return. The interrupted thread's frame waits on its stack meanwhile.
#include "ports/board32/cpu_ops.h"
#include "ports/board32/fault_guard.h"
#include "ports/board32/idle_poll.h"
#include "ports/board32/interrupt_handlers.h"
#include "ports/board32/pic.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/ticks.h"

namespace kernel {
namespace {

constexpr std::uint32_t kExceptionVectors = 32;
constexpr int kOutermostTrap = 1;

// A guarded thread goes back to its guard; otherwise the hook decides.
void Exception(TrapFrame* frame) {
  if (ResumeAtGuard(frame)) return;
  const ExceptionHook hook = CurrentExceptionHook();
  if (hook == nullptr) HaltForever();
  hook(frame);
}

void Line(TrapFrame* frame, int line) {
  if (line == kTimerLine) {
    TimerInterrupt();
    return;
  }
  TimerWake();     // a thread it wakes needs its ticks
  PollActivity();  // a device's news may be what a poll waits for
  const int vector = InterfaceVectorOfLine(line);
  frame->vector = static_cast<std::uint32_t>(vector);
  const InterruptHandler handler = HandlerOf(vector);
  if (handler == nullptr) {
    EndOfInterrupt(line);
  } else {
    handler(frame->Context());
  }
}

}  // namespace
}  // namespace kernel

using namespace kernel;

extern "C" void kernel_trap(TrapFrame* frame) {
  const std::uint32_t processorVector = frame->vector;
  if (processorVector < kExceptionVectors) {
    Exception(frame);
    return;
  }
  ++TrapNesting();
  const int line = LineOfVector(processorVector);
  if (line >= 0) {
    Line(frame, line);
  } else if (const InterruptHandler handler = HandlerOf(static_cast<int>(processorVector))) {
    handler(frame->Context());  // a software interrupt: INT n reaches vector n
  }
  --TrapNesting();
  PreemptIfWanted();
}

void EnterInterrupt() { ++InterruptDepth(); }

void LeaveInterrupt() {
  const InterruptsOff off;  // a handler runs with them off already; a stray call from a thread may not
  if (InterruptDepth() > 0) --InterruptDepth();
  PreemptIfWanted(kOutermostTrap);
}
