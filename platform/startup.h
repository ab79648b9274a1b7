// Start-up: the loader's memory-region callback and program entry, as the
// kernel calls them at power-on.
#pragma once

// Filled by the loader: index 0, 1, ... until it returns 0; base and length in bytes.
using MemoryRegionCallback = int (*)(int index, unsigned* base, unsigned* length);
using ProgramMain = int (*)();

struct MemoryRegion {
  unsigned base;
  unsigned length;
};
inline constexpr int kMaxMemoryRegions = 16;

// Asks the callback for its regions (recorded as the heap's), then runs main.
// Returns main's result.
int PlatformStart(MemoryRegionCallback regions, ProgramMain main);
// The regions recorded by the last PlatformStart.
int HeapRegionCount();
MemoryRegion HeapRegion(int index);
