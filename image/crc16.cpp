/*
 * Computes a 16-bit CRC one byte at a time, with a table lookup in place of eight shift steps.
 */
#include "image/crc16.h"

namespace {
constexpr std::uint32_t kTopBit = 0x8000;  // bit 15 of the 16-bit register
constexpr std::uint32_t kLow16 = 0xFFFF;
constexpr std::uint32_t kLowByte = 0xFF;
constexpr int kBitsPerByte = 8;
}  // namespace

std::uint32_t crcPolynomial = 0x1021;
std::atomic<std::uint32_t> crcTable[kCrcTableSize];

void Crc16BuildTable() {
  for (int i = 0; i < kCrcTableSize; ++i) {
    std::uint32_t v = static_cast<std::uint32_t>(i) << kBitsPerByte;
    for (int bit = 0; bit < kBitsPerByte; ++bit) {
      v = (v & kTopBit) ? (v << 1) ^ crcPolynomial : v << 1;
    }
    // Bits shifted past bit 15 stay in v until this mask. For i = 1, seven shifts give 0x8000 and
    // the eighth 0x11021, stored as 0x1021.
    crcTable[i].store(v & kLow16, std::memory_order_relaxed);
  }
}

std::uint32_t Crc16(const unsigned char* data, int length) {
  std::uint32_t crc = kCrcInitial;
  for (int i = 0; i < length; ++i) {
    const std::uint32_t index = ((crc >> kBitsPerByte) ^ data[i]) & kLowByte;
    crc = ((crc << kBitsPerByte) ^ crcTable[index].load(std::memory_order_relaxed)) & kLow16;
  }
  return crc;
}
