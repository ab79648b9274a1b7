// Physical memory. On the board's kernel it is mapped one to one, so these
// come down to pointer conversions and plain byte accesses.
#pragma once

#include <cstdint>

using PhysAddr = std::uint32_t;

std::uint8_t* PhysicalToHost(PhysAddr address, std::uint32_t length);
std::uint8_t ReadPhysicalByte(PhysAddr address);
void WritePhysicalByte(PhysAddr address, std::uint8_t value);
