// The kernel's target information block and configuration record.
#pragma once

#include <cstdint>

inline constexpr int kTargetInfoSize = 256;
inline constexpr int kKernelConfigSize = 64;
inline constexpr int kKernelConfigSerialPort = 56;  // byte offset: the serial port the kernel keeps

std::uint8_t* GetTargetInfo();              // writable 256-byte block
void CopyTargetInfo(void* buffer);          // copies the 256 bytes
const std::uint8_t* GetKernelConfig();      // the record, or null when the kernel has none
