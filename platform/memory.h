// The board's RAM by physical address.
#pragma once

#include <cstdint>

using PhysAddr = std::uint32_t;

// Host view of [address, address + length), or null when any of it is not RAM.
std::uint8_t* PhysicalToHost(PhysAddr address, std::uint32_t length);
// Single-byte accesses that never fault: beyond the RAM, reads give open bus
// (0xFF) and writes are lost, as on the board's memory bus.
std::uint8_t ReadPhysicalByte(PhysAddr address);
void WritePhysicalByte(PhysAddr address, std::uint8_t value);
