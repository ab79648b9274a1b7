// A device on the board's I/O port bus: its register file, addressed by the
// offset from the base port it is mapped at. Models lock their own state.
#pragma once

#include <cstdint>

namespace board {

class IoDevice {
 public:
  virtual ~IoDevice() = default;

  virtual std::uint8_t Read8(std::uint16_t offset) = 0;
  virtual void Write8(std::uint16_t offset, std::uint8_t value) = 0;
  // Word input: two byte reads, low first, unless the device has a wider data path.
  virtual std::uint16_t Read16(std::uint16_t offset) {
    const std::uint8_t low = Read8(offset);
    return static_cast<std::uint16_t>(low | (Read8(offset) << 8));
  }
};

}  // namespace board
