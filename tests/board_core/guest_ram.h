// A guest's view of the board's RAM in the port tests: words and bytes
// stored and loaded byte by byte, as the guest's own stores reach RAM, so a
// word that runs past the top of RAM loses its high bytes (and reads them
// as an open bus) instead of failing the test.
#pragma once

#include <cstdint>
#include <string_view>

#include "board/ram.h"

namespace boardtest {

class GuestRam {
 public:
  explicit GuestRam(board::Ram& ram) : ram_(ram) {}

  // Little endian, as the processor stores them.
  void Put32(std::uint32_t address, std::uint32_t value) {
    for (unsigned i = 0; i < sizeof value; ++i) {
      ram_.WriteByte(address + i, static_cast<std::uint8_t>(value >> (kBitsPerByte * i)));
    }
  }
  [[nodiscard]] std::uint32_t Get32(std::uint32_t address) const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < sizeof value; ++i) {
      value |= static_cast<std::uint32_t>(ram_.ReadByte(address + i)) << (kBitsPerByte * i);
    }
    return value;
  }
  void PutBytes(std::uint32_t address, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      ram_.WriteByte(address + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(bytes[i]));
    }
  }
  [[nodiscard]] std::uint32_t RamSize() const { return ram_.Size(); }

 protected:
  static constexpr unsigned kBitsPerByte = 8;

  board::Ram& ram_;
};

}  // namespace boardtest
