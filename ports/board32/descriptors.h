// The flat GDT and the IDT the kernel builds at start. Every gate is a
// 32-bit interrupt gate to one of the stubs in interrupt_stubs.S: an
// interrupt gate clears IF, so a handler's body runs with interrupts off
// and nothing nests unless a handler asks for it.
#pragma once

#include <cstdint>

namespace kernel {

inline constexpr std::uint16_t kCodeSelector = 0x08;  // GDT entry 1
inline constexpr std::uint16_t kDataSelector = 0x10;  // GDT entry 2
inline constexpr int kIdtVectors = 256;

// Loads the GDT and reloads every segment register from it, then builds
// and loads the IDT. Interrupts must be off.
void LoadDescriptorTables();

}  // namespace kernel
