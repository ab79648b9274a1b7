// The processor's interrupt flag and descriptor-table register, as the
// board's one processor holds them.
#include "board/processor.h"
#include "platform/board_link.h"
#include "platform/interrupt_dispatch.h"
#include "platform/x86.h"

using platform_internal::ActiveProcessor;

namespace {
constexpr std::uint32_t kFlagsReserved = 0x2;  // EFLAGS bit 1 always reads as 1
}  // namespace

std::uint32_t SaveFlagsAndDisable() {
  const bool wasEnabled = ActiveProcessor().DisableInterrupts();
  return kFlagsReserved | (wasEnabled ? kFlagsInterruptEnable : 0);
}

void RestoreFlags(std::uint32_t flags) {
  if (flags & kFlagsInterruptEnable) {
    EnableInterrupts();
  } else {
    DisableInterrupts();
  }
}

void DisableInterrupts() { ActiveProcessor().DisableInterrupts(); }

void EnableInterrupts() {
  // Interrupts become deliverable from here on: make sure the board's
  // processor dispatches through the vector table.
  platform_internal::BindInterruptsToBoard();
  ActiveProcessor().EnableInterrupts();
}

bool InterruptsEnabled() { return !ActiveProcessor().HeldByCaller(); }

void LoadInterruptTable(std::uint32_t base, std::uint16_t limit) {
  ActiveProcessor().LoadInterruptTable(base, limit);
}
