// The loader's x86 operations (ports/target32/platform/x86.h), each the
// instruction it names: on this kernel the loader runs at ring 0 on the
// processor itself, so nothing stands between it and them.
#include "platform/x86.h"

#include "board/handover_port_regs.h"
#include "ports/board32/cpu_ops.h"
#include "ports/board32/port_io.h"

namespace rtl {

int _inp(unsigned short port) { return kernel::InByte(port); }

unsigned short _inpw(unsigned short port) {
  unsigned short value;
  asm volatile("inw %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

int _outp(unsigned short port, int value) {
  kernel::OutByte(port, static_cast<std::uint8_t>(value));
  return value;
}

}  // namespace rtl

std::uint32_t SaveFlagsAndDisable() { return kernel::SaveFlagsCli(); }

void RestoreFlags(std::uint32_t flags) { kernel::RestoreFlags(flags); }

void DisableInterrupts() { asm volatile("cli" : : : "memory"); }

void EnableInterrupts() { asm volatile("sti" : : : "memory"); }

bool InterruptsEnabled() {
  std::uint32_t flags;
  asm volatile("pushfl\n\tpopl %0" : "=r"(flags));
  return (flags & kFlagsInterruptEnable) != 0;
}

// The loader loads an empty table to reset the board: the next exception
// finds no gate, and the fault on the way to the double fault's handler
// shuts the processor down.
void LoadInterruptTable(std::uint32_t base, std::uint16_t limit) {
  struct [[gnu::packed]] {
    std::uint16_t limit;
    std::uint32_t base;
  } const idtr{limit, base};
  asm volatile("lidt %0" : : "m"(idtr) : "memory");
}

// An out-of-line IDIV, so that a divisor of 0 raises the divide error the
// caller wants rather than whatever the compiler would make of it.
[[gnu::noinline]] int DivideInstruction(int dividend, int divisor) {
  int quotient = dividend;
  asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
  return quotient;
}

void SwitchStackAndCall(std::uint32_t entry, std::uint32_t stackTop, std::uint32_t argument) {
  // The board records the hand-over as it does for a loader it runs itself;
  // on a board without the port the writes go nowhere.
  port_out32(HOP_BASE_PORT + HOP_REG_ENTRY, entry);
  port_out32(HOP_BASE_PORT + HOP_REG_STACK, stackTop);
  port_out32(HOP_BASE_PORT + HOP_REG_ARGUMENT, argument);
  port_out8(HOP_BASE_PORT + HOP_REG_ANNOUNCE, InterruptsEnabled() ? HOP_FLAG_INTERRUPTS : 0);
  asm volatile(
      "movl %1, %%esp\n\t"
      "pushl %2\n\t"
      "call *%0"
      :
      : "r"(entry), "r"(stackTop), "r"(argument)
      : "memory");
  kernel::HaltForever();  // an image that returns has nowhere to go
}
