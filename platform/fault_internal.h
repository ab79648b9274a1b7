// The platform's side of processor faults, for its own threads and services.
#pragma once

namespace platform_internal {

// Installs the fault signal handlers once per process.
void InstallFaultHandlers();
// Gives the calling thread an alternate signal stack (kept until it ends), so
// a fault from an exhausted stack can still be handled.
void PrepareThreadForFaults();
// Raises a processor fault on the calling thread: to the innermost guard, or,
// with an empty descriptor table, a board reset; otherwise an unhandled fault.
[[noreturn]] void RaiseProcessorFault(const char* cause);

}  // namespace platform_internal
