// The few processor instructions the kernel needs, each a line of inline
// assembly. Everything else is C++.
#pragma once

#include <cstdint>

namespace kernel {

inline constexpr std::uint32_t kFlagsIf = 0x200;  // EFLAGS.IF

// Clears IF and returns EFLAGS as they were, so the caller can put IF back
// as it found it (a kernel call made with interrupts already off keeps them off).
inline std::uint32_t SaveFlagsCli() {
  std::uint32_t flags;
  asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
  return flags;
}

inline void RestoreFlags(std::uint32_t flags) {
  asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc");
}

// STI's one-instruction shadow keeps an interrupt from slipping in between
// the two: the HLT always sees it.
inline void EnableAndHalt() { asm volatile("sti\n\thlt" : : : "memory"); }

[[noreturn]] inline void HaltForever() {
  for (;;) asm volatile("cli\n\thlt" : : : "memory");
}

inline void OutByte(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

inline std::uint8_t InByte(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

}  // namespace kernel

namespace kernel {

// The kernel's lock on one processor: interrupts off for a scope, then back
// as they were.
class InterruptsOff {
 public:
  InterruptsOff() : flags_(SaveFlagsCli()) {}
  ~InterruptsOff() { RestoreFlags(flags_); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  std::uint32_t flags_;
};

}  // namespace kernel
