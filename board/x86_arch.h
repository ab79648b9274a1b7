// The parts of the 32-bit x86 architecture the board's processor model works
// with outside the emulator engine: EFLAGS bits, descriptor and gate layouts,
// selectors, error codes and exception vectors (Intel's architecture manual,
// volume 3, "Interrupt and Exception Handling" and "Protected-Mode Memory
// Management"). Tests build their tables and frames through these names.
#pragma once

#include <cstdint>

namespace board::x86 {

// --- EFLAGS ---
inline constexpr std::uint32_t kFlagTrap = 0x00000100;        // TF: single-step trap after each instruction
inline constexpr std::uint32_t kFlagInterrupt = 0x00000200;   // IF: external interrupts are taken
inline constexpr std::uint32_t kFlagNestedTask = 0x00004000;  // NT: IRET returns to a previous task
inline constexpr std::uint32_t kFlagResume = 0x00010000;      // RF: no instruction breakpoint on the next instruction
inline constexpr std::uint32_t kFlagVirtual8086 = 0x00020000; // VM: virtual-8086 mode
// What entering any handler clears; an interrupt gate also clears IF.
inline constexpr std::uint32_t kFlagsClearedOnEntry = kFlagTrap | kFlagNestedTask | kFlagResume | kFlagVirtual8086;

// --- Selectors ---
inline constexpr std::uint16_t kSelectorRplMask = 0x0003;    // requested privilege level
inline constexpr std::uint16_t kSelectorTableLdt = 0x0004;   // TI: the index is into the LDT
inline constexpr std::uint16_t kSelectorIndexMask = 0xFFF8;  // index * 8: the descriptor's offset in its table

// --- Segment descriptors (the high dword; the low one holds limit 15..0 and base 15..0) ---
inline constexpr std::uint32_t kDescriptorBytes = 8;
inline constexpr std::uint32_t kSegmentCode = 0x00000800;      // type bit 3: executable
inline constexpr std::uint32_t kSegmentNonSystem = 0x00001000; // S: code or data, not a system descriptor
inline constexpr std::uint32_t kDescriptorDplMask = 0x00006000;
inline constexpr int kDescriptorDplShift = 13;
inline constexpr std::uint32_t kDescriptorPresent = 0x00008000;  // P

// The flat segments a 32-bit kernel keeps: base 0, limit 4 GiB (in 4 KiB
// pages), 32-bit, ring 0, present, accessed (so that loading them never
// writes the descriptor back). Code is execute/read, data read/write.
inline constexpr std::uint64_t kFlatCodeDescriptor = 0x00CF9B000000FFFF;
inline constexpr std::uint64_t kFlatDataDescriptor = 0x00CF93000000FFFF;

// --- Gates (interrupt descriptor table entries) ---
inline constexpr std::uint32_t kGateBytes = 8;
inline constexpr std::uint32_t kGateOffsetLow = 0;  // offset 15..0
inline constexpr std::uint32_t kGateSelector = 2;   // code segment selector
inline constexpr std::uint32_t kGateReserved = 4;   // zero
inline constexpr std::uint32_t kGateAccess = 5;     // P, DPL, 0, type
inline constexpr std::uint32_t kGateOffsetHigh = 6; // offset 31..16
inline constexpr std::uint8_t kGateTypeMask = 0x0F;
inline constexpr std::uint8_t kGateTask = 0x05;
inline constexpr std::uint8_t kGateInterrupt16 = 0x06;
inline constexpr std::uint8_t kGateTrap16 = 0x07;
inline constexpr std::uint8_t kGateInterrupt32 = 0x0E;  // clears IF on entry
inline constexpr std::uint8_t kGateTrap32 = 0x0F;       // keeps IF
inline constexpr std::uint8_t kGateDplMask = 0x60;
inline constexpr int kGateDplShift = 5;
inline constexpr std::uint8_t kGatePresent = 0x80;

// --- Error codes of faults raised while reaching a handler ---
inline constexpr std::uint32_t kErrorExternal = 0x1;  // EXT: delivering an event from outside the program
inline constexpr std::uint32_t kErrorIdt = 0x2;       // IDT: the index names a gate, not a segment
inline constexpr int kErrorIndexShift = 3;            // the gate's vector or the segment's index, from bit 3

// --- Exception vectors ---
inline constexpr std::uint32_t kDivideError = 0;
inline constexpr std::uint32_t kDebug = 1;
inline constexpr std::uint32_t kBreakpoint = 3;
inline constexpr std::uint32_t kOverflow = 4;
inline constexpr std::uint32_t kInvalidOpcode = 6;
inline constexpr std::uint32_t kDoubleFault = 8;
inline constexpr std::uint32_t kInvalidTss = 10;
inline constexpr std::uint32_t kSegmentNotPresent = 11;
inline constexpr std::uint32_t kStackFault = 12;
inline constexpr std::uint32_t kGeneralProtection = 13;
inline constexpr std::uint32_t kPageFault = 14;
inline constexpr std::uint32_t kAlignmentCheck = 17;
inline constexpr std::uint32_t kVectorCount = 256;

// Whether the processor pushes an error code for this exception (never for
// an external interrupt or an INT n, whatever the vector).
constexpr bool HasErrorCode(std::uint32_t vector) {
  return vector == kDoubleFault || (vector >= kInvalidTss && vector <= kPageFault) || vector == kAlignmentCheck;
}

// --- Opcodes the model looks at ---
inline constexpr std::uint8_t kOpcodeInt3 = 0xCC;           // INT3
inline constexpr std::uint8_t kOpcodeIntImmediate = 0xCD;   // INT imm8
inline constexpr std::uint8_t kOpcodeInto = 0xCE;           // INTO
inline constexpr std::uint8_t kOpcodeSti = 0xFB;            // STI
inline constexpr std::uint8_t kOpcodeHlt = 0xF4;            // HLT

}  // namespace board::x86
