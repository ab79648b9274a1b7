// Direct hardware services of the board: the forced reset, the PC speaker,
// the extended-memory size in the CMOS, and the memory-region callback that
// keeps the firmware load window out of the heap.
#pragma once

#include <cstdint>

// Resets the board at once: an empty interrupt-descriptor table, then a divide
// error that cannot be delivered, so the processor shuts down.
[[noreturn]] void RebootBoard();

// Plays `cycles` periods of `tone` (index into the tone table; unknown indices
// get the default pitch) with interrupts disabled. Leaves processor interrupts
// enabled, even when they were disabled before the call and when cycles is 0.
void SpeakerBeep(int tone, int cycles);

// Extended memory (above 1 MB) in KB as the CMOS records it, 16 bits zero-extended.
[[nodiscard]] unsigned ReadCmosExtMemoryKb();

// The platform's start-up callback: for index 0, 1, ... fills base and length
// (bytes) and returns 1, or returns 0 to end the list, leaving both untouched.
// Region 0 is what the kernel reports as base memory; region 1 runs from the
// end of the firmware load window to the end of extended memory.
int GetMemoryRegion(int index, unsigned* base, unsigned* length);

// The extended-memory base and length in KB of the kernel's target information
// block, captured when the platform asked for region 1 (0 if it never did):
// what the memory report shows as the kernel's view.
extern const std::uint32_t& capturedExtMemBase;
extern const std::uint32_t& capturedExtMemLengthKb;
