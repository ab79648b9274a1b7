// What the interrupt stubs leave on the interrupted thread's stack. Its
// first 44 bytes are the InterruptContext a handler is given, the vector at
// byte 40; the rest is the processor's own frame. No privilege change ever
// happens (everything runs at ring 0), so the processor pushes no stack
// pointer: the interrupted ESP is where the frame ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/interrupts.h"

namespace kernel {

struct TrapFrame {
  // PUSHA order, lowest address first.
  std::uint32_t edi, esi, ebp, espAtPusha, ebx, edx, ecx, eax;
  std::uint32_t es, ds;
  std::uint32_t vector;     // the stub's processor vector; a handler sees the kernel's vector here
  std::uint32_t errorCode;  // the processor's, or 0 for a vector that has none
  std::uint32_t eip, cs, eflags;

  [[nodiscard]] InterruptContext* Context() { return reinterpret_cast<InterruptContext*>(this); }
  [[nodiscard]] std::uint32_t InterruptedEsp() const {
    return reinterpret_cast<std::uint32_t>(&eflags) + sizeof eflags;
  }
};
static_assert(offsetof(TrapFrame, vector) == offsetof(InterruptContext, vector));
static_assert(sizeof(InterruptContext) <= offsetof(TrapFrame, errorCode));

}  // namespace kernel
