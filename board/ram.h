// The board's RAM, addressed physically from 0. Its host buffer is
// page-aligned and zero at power-on. Accesses beyond the installed size
// behave like an undecoded memory bus: reads give 0xFF, writes are lost.
#pragma once

#include <cstdint>

namespace board {

class Ram {
 public:
  // Where firmware images are loaded, and the end of that window (exclusive).
  static constexpr std::uint32_t kLoadWindowBase = 0x110000;
  static constexpr std::uint32_t kLoadWindowEnd = 0x310000;
  static constexpr std::uint8_t kOpenBus = 0xFF;
  static constexpr std::uint32_t kMaxMb = 4095;  // physical addresses are 32-bit

  explicit Ram(std::uint32_t sizeMb);  // clamped to 1..kMaxMb
  ~Ram();
  Ram(const Ram&) = delete;
  Ram& operator=(const Ram&) = delete;

  [[nodiscard]] std::uint8_t* Data() { return data_; }
  [[nodiscard]] const std::uint8_t* Data() const { return data_; }
  [[nodiscard]] std::uint32_t Size() const { return size_; }  // bytes

  // Host view of [address, address + length), or null unless all of it is RAM.
  [[nodiscard]] std::uint8_t* At(std::uint32_t address, std::uint32_t length);
  [[nodiscard]] std::uint8_t ReadByte(std::uint32_t address) const;
  void WriteByte(std::uint32_t address, std::uint8_t value);

 private:
  std::uint32_t size_ = 0;
  std::uint8_t* data_ = nullptr;
};

}  // namespace board
