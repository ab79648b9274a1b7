// The start of the board's 32-bit kernel. The start stage calls KernelStart
// once, with interrupts off, in flat 32-bit protected mode on a stack of its
// own; it returns on the same stack as the first thread, with the
// descriptor tables, the interrupt controllers, the 1 ms timer and the
// scheduler running and interrupts on.
#pragma once

#include <cstdint>

#include "ports/board32/interrupt_handlers.h"

namespace kernel {

struct KernelMemory {
  std::uint32_t stackRegionBase;  // the other threads' stacks, cut into equal slots
  std::uint32_t stackRegionSize;
};

void KernelStart(const KernelMemory& memory);

}  // namespace kernel
