// Flat 32-bit protected mode as a kernel expects to find it. The board's
// processor comes up with every selector 0 and no descriptor tables, which
// carries code that never reloads a segment; but IRET and the entry to an
// interrupt handler load CS through the GDT, so the loader's kernel needs a
// real one. The board writes a flat GDT (null, code, data) into its start
// area and enters the loader through a few instructions of its own that load
// it, as a boot ROM does: LGDT, every data segment register from the data
// selector, then a far return that loads CS from the code selector and lands
// on the loader's entry.
//
// No IDT is loaded: handlers belong to the kernel layer, which loads its own
// table before it enables interrupts. Until then an exception ends the run
// with its own vector and EIP in the cause, where an empty table would first
// turn it into a chain of faults ending in a double fault.
#pragma once

#include <cstdint>

#include "board/ram.h"

namespace board_program {

inline constexpr std::uint16_t kFlatCodeSelector = 0x08;  // GDT entry 1
inline constexpr std::uint16_t kFlatDataSelector = 0x10;  // GDT entry 2

// Writes the GDT, its pseudo-descriptor and the start code into the start
// area (start_area.h). Called on kStartCodeAddress with the stack as a call
// leaves it, the start code jumps to entry with that stack untouched, so the
// entry finds its return address and argument where a call puts them.
// False when the start area is not all RAM (a board of a megabyte or two).
[[nodiscard]] bool WriteFlatStart(board::Ram& ram, std::uint32_t entry);

}  // namespace board_program
