// x86 processor operations: port I/O, the interrupt flag, the descriptor
// table register and the hand-over to a loaded image. A port writes them as
// a few instructions each.
#pragma once

#include <cstdint>

namespace rtl {
int _inp(unsigned short port);
unsigned short _inpw(unsigned short port);
int _outp(unsigned short port, int value);
}  // namespace rtl

inline constexpr std::uint32_t kFlagsInterruptEnable = 0x200;  // EFLAGS.IF
std::uint32_t SaveFlagsAndDisable();
void RestoreFlags(std::uint32_t flags);
void DisableInterrupts();
void EnableInterrupts();
[[nodiscard]] bool InterruptsEnabled();

void LoadInterruptTable(std::uint32_t base, std::uint16_t limit);
int DivideInstruction(int dividend, int divisor);

[[noreturn]] void SwitchStackAndCall(std::uint32_t entry, std::uint32_t stackTop,
                                     std::uint32_t argument);
