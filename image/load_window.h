// The firmware load window: where images are read to and run from. The
// memory-region callback keeps it out of the heap, which starts at its end.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kLoadAddress = 0x110000;    // 1 MB + 64 KB; images are linked for it
inline constexpr std::uint32_t kLoadWindowEnd = 0x310000;  // first byte of the heap, not in the window
inline constexpr std::uint32_t kLoadWindowSize = kLoadWindowEnd - kLoadAddress;  // 2,097,152 bytes

// Bytes that fit from `address` to the window's end; 0 outside the window.
[[nodiscard]] constexpr std::uint32_t LoadWindowRoom(std::uint32_t address) {
  return (address >= kLoadAddress && address < kLoadWindowEnd) ? kLoadWindowEnd - address : 0;
}
