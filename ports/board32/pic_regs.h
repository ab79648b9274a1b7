// The 8259 pair's ports and the commands this kernel and its handlers send
// (Intel 8259A data sheet, "Operation Command Words").
#pragma once

#include <cstdint>

namespace kernel::pic {

inline constexpr std::uint16_t kMasterCommand = 0x20;
inline constexpr std::uint16_t kMasterData = 0x21;  // the mask register once initialised
inline constexpr std::uint16_t kSlaveCommand = 0xA0;
inline constexpr std::uint16_t kSlaveData = 0xA1;
inline constexpr std::uint8_t kNonSpecificEoi = 0x20;  // OCW2
inline constexpr int kLinesPerChip = 8;

}  // namespace kernel::pic
