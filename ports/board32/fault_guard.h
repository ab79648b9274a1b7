// The fault guard (platform/fault.h's RunFaultGuarded) over the trap path:
// each thread keeps a chain of guards on its own stack; a processor
// exception in a thread with a guard returns from the innermost guard's
// RunFaultGuarded with 1, the guarded body abandoned, as a longjmp would.
#pragma once

#include <cstdint>

#include "ports/board32/trap_frame.h"

namespace kernel {

struct GuardRecord {
  std::uint32_t resumeEsp = 0;  // kernel_guard_call's stack once it saved its registers
  int trapNesting = 0;          // as they were when the guard began: an exception
  int interruptDepth = 0;       // inside a handler abandons the handler too ...
  std::uint32_t interruptFlag = 0;  // ... and one with interrupts off leaves them as the guard found them
  GuardRecord* previous = nullptr;
};

// Whether the current thread has a guard; if so, frame now returns into it.
bool ResumeAtGuard(TrapFrame* frame);

}  // namespace kernel
