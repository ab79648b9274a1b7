// A guest for the processor's interrupt path: RAM, an I/O bus with the 8259
// pair on it, and the processor connected to that pair. The test lays the
// guest's tables out in RAM (IDT, GDT and the pseudo-descriptors LIDT and
// LGDT read); the guest's source, assembled by the host's assembler, starts
// as a kernel does (Load() puts that first): it loads the flat GDT (code
// kCodeSelector, data kDataSelector, a second code segment kOtherCodeSelector)
// and reloads every segment register from it. Its handlers sit at fixed
// slots, so gates can name them without the assembler knowing where the
// code lands.
//
// The source sees the layout as symbols (Symbols()): COUNT, MARK, SAVED_EIP,
// SAVED_CS, SAVED_FLAGS, SAVED_ERROR, INNER_FLAGS, INNER_CS, IDTR, GDTR,
// CODE, DATA, PIC_COMMAND and EOI (the master 8259's command port and its
// end-of-interrupt command); Slot(n) gives the `.org` of handler slot n.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "board/cpu.h"
#include "board/io_bus.h"
#include "board/pic.h"
#include "board/ram.h"
#include "board/x86_arch.h"

namespace cputest {

// Where things lie in the guest's RAM.
inline constexpr std::uint32_t kCodeAddress = 0x1000;
inline constexpr std::uint32_t kSlotBase = 0x200;  // handler slots, from the code's start
inline constexpr std::uint32_t kSlotSize = 0x80;
inline constexpr std::uint32_t kGdtAddress = 0x2E00;
inline constexpr std::uint32_t kIdtrAddress = 0x2F00;
inline constexpr std::uint32_t kGdtrAddress = 0x2F10;
inline constexpr std::uint32_t kIdtAddress = 0x3000;
inline constexpr std::uint32_t kCount = 0x4000;        // handlers count their entries here
inline constexpr std::uint32_t kMark = 0x4004;         // the main program marks its progress here
inline constexpr std::uint32_t kSavedEip = 0x4008;     // a handler's copy of its frame
inline constexpr std::uint32_t kSavedCs = 0x400C;
inline constexpr std::uint32_t kSavedFlags = 0x4010;
inline constexpr std::uint32_t kSavedError = 0x4014;
inline constexpr std::uint32_t kInnerFlags = 0x4018;  // EFLAGS inside the handler
inline constexpr std::uint32_t kInnerCs = 0x401C;     // CS inside the handler
inline constexpr std::uint32_t kStackTop = 0x8000;
inline constexpr int kSlotCount = 4;
inline constexpr std::uint16_t kCodeSelector = 0x08;
inline constexpr std::uint16_t kDataSelector = 0x10;
inline constexpr std::uint16_t kOtherCodeSelector = 0x18;
inline constexpr std::uint8_t kEndOfInterrupt = 0x20;  // OCW2: non-specific end of interrupt

// Every vector's gate fits below this limit.
inline constexpr std::uint16_t kFullIdtLimit = board::x86::kVectorCount * board::x86::kGateBytes - 1;

// The .set lines naming the layout, for the start of a guest's source.
std::string Symbols();
// ".org" to handler slot n, and where that slot lies.
std::string Slot(int n);
constexpr std::uint32_t SlotAddress(int n) { return kCodeAddress + kSlotBase + n * kSlotSize; }

class InterruptGuest : public testing::Test {
 protected:
  InterruptGuest();

  // Assembles source (after Symbols() and the start that loads the GDT) to
  // kCodeAddress and builds the processor on it, connected to the 8259
  // pair, entered with IF clear.
  board::X86Cpu& Load(const std::string& source);

  // The table LIDT [IDTR] loads: base kIdtAddress, this limit, every gate
  // not present until SetGate.
  void SetIdtLimit(std::uint16_t limit);
  void SetGate(std::uint32_t vector, std::uint32_t handler, std::uint8_t type = board::x86::kGateInterrupt32,
               std::uint16_t selector = kCodeSelector, bool present = true);

  [[nodiscard]] std::uint32_t Word(std::uint32_t address) const;
  // The bytes at address, to tell which instruction a saved EIP points at.
  [[nodiscard]] std::vector<std::uint8_t> Bytes(std::uint32_t address, std::size_t count) const;

  board::Ram ram_{2};
  board::IoBus bus_;
  board::PicPair pic_;
  std::unique_ptr<board::X86Cpu> cpu_;
};

}  // namespace cputest
