// The kernel's target information block and configuration record as this
// board's configuration makes them. The native kernel layer serves them from
// here, and the start stage hands the same bytes to a kernel on the board's
// processor (boot_block.h), so both kernels tell the loader the same.
#pragma once

#include <cstdint>
#include <span>

#include "board/boot_block.h"
#include "board/board_config.h"

namespace board {

// Byte offsets in the target information block.
namespace target_info {
inline constexpr int kWord1 = 4;             // set by the board's configuration
inline constexpr int kRegion0Base = 0x34;    // conventional memory the kernel leaves to programs
inline constexpr int kRegion0LengthKb = 0x38;
inline constexpr int kExtendedBase = 0x3C;   // memory above 1 MB
inline constexpr int kExtendedLengthKb = 0x40;
}  // namespace target_info

// Byte offset in the kernel's configuration record.
inline constexpr int kKernelConfigSerialPort = 56;  // the serial port the kernel keeps

void FillTargetInfo(const BoardConfig& config, std::span<std::uint8_t, boot::kTargetInfoBytes> block);
void FillKernelConfig(const BoardConfig& config, std::span<std::uint8_t, boot::kKernelConfigBytes> record);

}  // namespace board
