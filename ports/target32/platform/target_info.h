// The kernel's target information block and configuration record.
#pragma once

#include <cstdint>

inline constexpr int kTargetInfoSize = 256;
inline constexpr int kKernelConfigSerialPort = 56;  // byte offset: the serial port the kernel keeps

std::uint8_t* GetTargetInfo();
void CopyTargetInfo(void* buffer);
const std::uint8_t* GetKernelConfig();  // null when the kernel has none
