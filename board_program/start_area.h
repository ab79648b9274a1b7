// Where the board's start stage keeps what it sets up in RAM before the
// loader runs, and which memory a loader file may not take.
//
// The start area is the 64 KB between the first megabyte and the firmware
// load window: nothing the loader starts is linked there (firmware images are
// linked for the window), and a firmware's ".stack", whose top is a relative
// address taken as an absolute one, lies below it unless the image is larger
// than a megabyte. It holds the flat GDT (which stays in use until the kernel
// layer loads a GDT of its own), the few instructions that load it, the block
// that tells the loader's kernel about the board, and the stack the loader's
// entry is called on, growing down from the window's base.
#pragma once

#include <cstdint>

#include "image/load_window.h"

namespace board_program {

inline constexpr std::uint32_t kStartAreaBase = 0x100000;  // 1 MB
inline constexpr std::uint32_t kStartAreaEnd = kLoadAddress;
inline constexpr std::uint32_t kStartGdtAddress = kStartAreaBase;
// The pseudo-descriptor LGDT reads and the start code follow the table,
// each on a boundary of its own so the three never touch.
inline constexpr std::uint32_t kStartGdtrAddress = kStartAreaBase + 0x40;
inline constexpr std::uint32_t kStartCodeAddress = kStartAreaBase + 0x80;
inline constexpr std::uint32_t kStartCodeRoom = 0x80;
// What the loader's kernel is told at its entry (board/boot_block.h).
inline constexpr std::uint32_t kBootBlockAddress = kStartCodeAddress + kStartCodeRoom;
inline constexpr std::uint32_t kStartStackTop = kStartAreaEnd;

// A stretch of RAM the loader file must leave alone.
struct ReservedRegion {
  std::uint32_t begin;
  std::uint32_t end;  // first byte past it
  const char* name;
};
inline constexpr ReservedRegion kReservedRegions[] = {
    {kStartAreaBase, kStartAreaEnd, "the board's start area"},
    // The loader reads firmware images here while it runs: a loader in the
    // window would overwrite its own code with the first image it reads.
    {kLoadAddress, kLoadWindowEnd, "the firmware load window"},
};

// The first reserved region [begin, end) touches, or null.
[[nodiscard]] constexpr const ReservedRegion* ReservedRegionIn(std::uint64_t begin, std::uint64_t end) {
  for (const ReservedRegion& region : kReservedRegions) {
    if (begin < region.end && region.begin < end) return &region;
  }
  return nullptr;
}

}  // namespace board_program
