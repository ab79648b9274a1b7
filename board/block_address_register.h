// The register through which a guest hands a device the physical address of
// a block in RAM (a command or a text), and the block's little-endian 32-bit
// fields. The board's own ports take a block by one 32-bit OUT of its
// address: one instruction both names the block and runs it, so an
// interrupt cannot come between the two, and threads that each use a block
// of their own need no lock around the device.
#pragma once

#include <cstdint>

namespace board {

namespace block_detail {
inline constexpr unsigned kBitsPerByte = 8;
inline constexpr std::uint32_t kByteMask = 0xFF;
}  // namespace block_detail

class BlockAddressRegister {
 public:
  static constexpr std::uint16_t kBytes = 4;

  // The register's byte at index (0..3) of the register, as an OUT reaches
  // it. True when this byte completes an address: a 32-bit OUT reaches the
  // bytes low first, so the last byte written is the highest.
  bool Write(std::uint16_t index, std::uint8_t value) {
    const unsigned shift = block_detail::kBitsPerByte * index;
    address_ = (address_ & ~(block_detail::kByteMask << shift)) | (static_cast<std::uint32_t>(value) << shift);
    return index == kBytes - 1;
  }
  [[nodiscard]] std::uint8_t Read(std::uint16_t index) const {
    return static_cast<std::uint8_t>(address_ >> (block_detail::kBitsPerByte * index));
  }
  [[nodiscard]] std::uint32_t Address() const { return address_; }
  void Reset() { address_ = 0; }

  // Whether a device's register offset lies in the register based at base;
  // unsigned, so one comparison covers both ends.
  [[nodiscard]] static constexpr bool Covers(std::uint16_t base, std::uint16_t offset) {
    return static_cast<std::uint16_t>(offset - base) < kBytes;
  }

 private:
  std::uint32_t address_ = 0;
};

// A block's 32-bit field at at, little endian as the processor stores it.
[[nodiscard]] inline std::uint32_t BlockField(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < sizeof value; ++i) value |= static_cast<std::uint32_t>(at[i]) << (block_detail::kBitsPerByte * i);
  return value;
}
inline void PutBlockField(std::uint8_t* at, std::uint32_t value) {
  for (unsigned i = 0; i < sizeof value; ++i) at[i] = static_cast<std::uint8_t>(value >> (block_detail::kBitsPerByte * i));
}

}  // namespace board
