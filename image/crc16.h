// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF, not reflected, no
// final exclusive-or), table-driven. Images end with their CRC high byte first,
// so that the CRC of the whole file is 0.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int kCrcTableSize = 256;
inline constexpr std::uint32_t kCrcInitial = 0xFFFF;
inline constexpr int kCrcTrailerSize = 2;  // CRC of the bytes before it, high byte first

// Read by every Crc16BuildTable run.
extern std::uint32_t crcPolynomial;

// Rebuilt by one thread while another computes a CRC (the menu and the link's
// receive task share it without a lock). Every rebuild stores the same value
// into each entry; relaxed atomics make that sharing well defined without
// costing a lookup more than a plain load.
extern std::atomic<std::uint32_t> crcTable[kCrcTableSize];

void Crc16BuildTable();
// Requires the table built. The CRC is in the low 16 bits.
[[nodiscard]] std::uint32_t Crc16(const unsigned char* data, int length);
