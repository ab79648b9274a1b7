#include "ports/board32/descriptors.h"

namespace kernel {
namespace {

// Segment descriptors, base 0 and limit 4 GiB (Intel's software
// developer's manual, segment descriptors): access byte present, ring 0,
// code execute/read or data read/write, and accessed already, so that
// loading a selector never writes the descriptor back; flags: 4 KiB
// granularity, 32-bit.
constexpr std::uint64_t kNullDescriptor = 0;
constexpr std::uint64_t kFlatCode = 0x00CF9B000000FFFFull;
constexpr std::uint64_t kFlatData = 0x00CF93000000FFFFull;

// Interrupt gate (the same manual, IDT descriptors): present, ring 0,
// 32-bit interrupt gate.
constexpr std::uint8_t kInterruptGate32 = 0x8E;
constexpr int kHalfShift = 16;
constexpr std::uint32_t kLowHalf = 0xFFFF;

struct [[gnu::packed]] PseudoDescriptor {
  std::uint16_t limit;
  std::uint32_t base;
};

struct Gate {
  std::uint16_t offsetLow;
  std::uint16_t selector;
  std::uint8_t zero;
  std::uint8_t type;
  std::uint16_t offsetHigh;
};
static_assert(sizeof(Gate) == 8);

alignas(8) constinit std::uint64_t gdt[] = {kNullDescriptor, kFlatCode, kFlatData};
alignas(8) constinit Gate idt[kIdtVectors] = {};

}  // namespace
}  // namespace kernel

// The stubs' addresses, one a vector (interrupt_stubs.S).
extern "C" const std::uint32_t kernel_interrupt_stubs[kernel::kIdtVectors];

namespace kernel {

void LoadDescriptorTables() {
  const PseudoDescriptor gdtr{sizeof gdt - 1, reinterpret_cast<std::uint32_t>(gdt)};
  // The data segments first, SS among them: the far return that reloads CS
  // reads its stack through SS, and an SS from before (a 16-bit one, as the
  // board's processor starts with) would read it through SP alone.
  asm volatile(
      "lgdt %0\n\t"
      "movw %w2, %%ax\n\t"
      "movw %%ax, %%ds\n\t"
      "movw %%ax, %%es\n\t"
      "movw %%ax, %%fs\n\t"
      "movw %%ax, %%gs\n\t"
      "movw %%ax, %%ss\n\t"
      "pushl %1\n\t"
      "pushl $1f\n\t"
      "lret\n"
      "1:"
      :
      : "m"(gdtr), "i"(kCodeSelector), "i"(kDataSelector)
      : "eax", "memory");

  for (int vector = 0; vector < kIdtVectors; ++vector) {
    const std::uint32_t stub = kernel_interrupt_stubs[vector];
    idt[vector] = Gate{static_cast<std::uint16_t>(stub & kLowHalf), kCodeSelector, 0, kInterruptGate32,
                       static_cast<std::uint16_t>(stub >> kHalfShift)};
  }
  const PseudoDescriptor idtr{sizeof idt - 1, reinterpret_cast<std::uint32_t>(idt)};
  asm volatile("lidt %0" : : "m"(idtr) : "memory");
}

}  // namespace kernel
