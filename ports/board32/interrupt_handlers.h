// The handler table behind Get/Set/RestoreInterruptHandler, indexed by the
// interface's vectors (pic.h tells how lines map onto them), and the hook
// that gets the processor's exceptions.
#pragma once

#include <cstdint>

#include "platform/interrupts.h"
#include "ports/board32/trap_frame.h"

namespace kernel {

// Gets every exception (vectors 0..31) a thread without a fault guard
// (fault_guard.h) raises, with the full frame; it may change
// EIP (and registers) to resume elsewhere, as a fault guard does. Null: the
// processor stops (cli; hlt), which ends a board's run as halted.
using ExceptionHook = void (*)(TrapFrame* frame);
void SetExceptionHook(ExceptionHook hook);
[[nodiscard]] ExceptionHook CurrentExceptionHook();

// The handler set for an interface vector, null for the kernel's own.
[[nodiscard]] InterruptHandler HandlerOf(int vector);

}  // namespace kernel
