// x86 processor operations: port I/O, the interrupt flag, the descriptor
// table register and the hand-over to a loaded image.
#pragma once

#include <cstdint>

namespace rtl {
// Port I/O at absolute port addresses, as the runtime library offers it.
int _inp(unsigned short port);                     // 8-bit input, 0..255
unsigned short _inpw(unsigned short port);         // 16-bit input
int _outp(unsigned short port, int value);         // 8-bit output; returns value
}  // namespace rtl

// The processor's interrupt flag, one per board. While a thread holds it
// cleared, no handler runs and another thread that clears it waits.
inline constexpr std::uint32_t kFlagsInterruptEnable = 0x200;  // EFLAGS.IF
std::uint32_t SaveFlagsAndDisable();                // previous flags, then IF cleared
void RestoreFlags(std::uint32_t flags);             // IF as saved
void DisableInterrupts();                           // cli
void EnableInterrupts();                            // sti
[[nodiscard]] bool InterruptsEnabled();             // IF as the calling thread sees it

// lidt: base and limit of the interrupt-descriptor table. A limit of 0 leaves
// no vector deliverable, so the next fault shuts the processor down (board reset).
void LoadInterruptTable(std::uint32_t base, std::uint16_t limit);

// One integer division executed as the processor does it: a zero divisor
// raises the divide-error fault instead of returning.
int DivideInstruction(int dividend, int divisor);

// Load ESP with stackTop, push argument, call entry. Never returns: the board's
// processor runs the image from here on.
[[noreturn]] void SwitchStackAndCall(std::uint32_t entry, std::uint32_t stackTop,
                                     std::uint32_t argument);
