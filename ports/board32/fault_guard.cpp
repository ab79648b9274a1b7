/*
 * Lets a body fail with a processor exception and its caller go on. RunFaultGuarded links a record
 * on its own stack into the thread's chain. On an exception, ResumeAtGuard rewrites the trap frame
 * so that the return from the trap lands in kernel_guard_resume.
 */
#include "ports/board32/fault_guard.h"

#include <cstddef>

#include "platform/fault.h"
#include "ports/board32/cpu_ops.h"
#include "ports/board32/scheduler.h"

extern "C" int kernel_guard_call(kernel::GuardRecord* record, void (*body)(void*), void* argument);
extern "C" void kernel_guard_resume();

namespace kernel {

static_assert(offsetof(GuardRecord, resumeEsp) == 0, "guard_call.S reads it at offset 0");

bool ResumeAtGuard(TrapFrame* frame) {
  GuardRecord* guard = Current()->guard;
  if (guard == nullptr) return false;
  TrapNesting() = guard->trapNesting;
  InterruptDepth() = guard->interruptDepth;
  // Only IF comes from the guard; the other flags stay as trapped.
  frame->eflags = (frame->eflags & ~kFlagsIf) | guard->interruptFlag;
  frame->eip = reinterpret_cast<std::uint32_t>(&kernel_guard_resume);
  frame->eax = reinterpret_cast<std::uint32_t>(guard);
  return true;
}

}  // namespace kernel

using namespace kernel;

int RunFaultGuarded(void (*body)(void* argument), void* argument) {
  GuardRecord record;
  Thread* self = Current();
  {
    const std::uint32_t flags = SaveFlagsCli();
    record.interruptFlag = flags & kFlagsIf;
    record.trapNesting = TrapNesting();
    record.interruptDepth = InterruptDepth();
    record.previous = self->guard;
    self->guard = &record;
    RestoreFlags(flags);
  }
  const int faulted = kernel_guard_call(&record, body, argument);
  // Reached after a fault too, so nested guards unlink innermost first.
  self->guard = record.previous;
  return faulted;
}
