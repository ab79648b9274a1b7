// What the board hands a loader it starts on its own processor: a kernel on
// this board has no other way to learn the installed RAM, and the target
// information block and the kernel's configuration record are the board's
// to make (the native kernel layer fills the same two from the same
// configuration). The start stage writes the block into RAM and passes its
// physical address as the entry's one argument. Kept free of board code so
// that the 32-bit kernel reads the layout from the same header.
#pragma once

#include <cstdint>

namespace board::boot {

inline constexpr std::uint32_t kMagic = 0x4B4F4F42;  // "BOOK" in memory order
inline constexpr std::uint32_t kVersion = 1;         // the layout below
inline constexpr std::uint32_t kTargetInfoBytes = 256;
inline constexpr std::uint32_t kKernelConfigBytes = 64;

// Every field is a 32-bit word or a byte array, so the layout is the same for
// the host that writes it and the 32-bit kernel that reads it.
struct BootBlock {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t ramBytes;             // installed RAM, from physical address 0
  std::uint32_t kernelConfigPresent;  // 0: the kernel has no configuration record
  std::uint8_t targetInfo[kTargetInfoBytes];
  std::uint8_t kernelConfig[kKernelConfigBytes];
};
static_assert(sizeof(BootBlock) == 4 * sizeof(std::uint32_t) + kTargetInfoBytes + kKernelConfigBytes);

}  // namespace board::boot
