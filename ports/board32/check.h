// The kernel's stated invariants, checked. A broken one stops at a UD2 (an
// invalid-opcode exception) at the place it broke, where the exception hook,
// a debugger or the halt without a hook shows it. NDEBUG builds drop them.
#pragma once

#include <cstdint>

#include "ports/board32/cpu_ops.h"

namespace kernel {

inline void Check([[maybe_unused]] bool holds) {
#ifndef NDEBUG
  if (!holds) __builtin_trap();
#endif
}

[[nodiscard]] inline bool InterruptsAreOff() {
  std::uint32_t flags;
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  return (flags & kFlagsIf) == 0;
}

}  // namespace kernel
