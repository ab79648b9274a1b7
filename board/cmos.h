// The CMOS RAM of the real-time clock chip: an index port and a data port.
// The model holds the 128 bytes; the memory-size registers are filled from
// the installed RAM at power-on, as the firmware's start-up would.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "board/io_device.h"

namespace board {

class Cmos : public IoDevice {
 public:
  static constexpr std::uint16_t kBase = 0x70;  // 0x70 index, 0x71 data
  static constexpr std::uint16_t kPortCount = 2;
  // Registers.
  static constexpr std::uint8_t kStatusB = 0x0B;         // 24-hour, binary-coded decimal
  static constexpr std::uint8_t kStatusD = 0x0D;         // bit 7: battery good
  static constexpr std::uint8_t kBaseMemLow = 0x15;      // conventional memory in KB
  static constexpr std::uint8_t kBaseMemHigh = 0x16;
  static constexpr std::uint8_t kExtMemLow = 0x17;       // extended memory in KB (above 1 MB)
  static constexpr std::uint8_t kExtMemHigh = 0x18;
  static constexpr std::uint8_t kExtMemLowCopy = 0x30;   // the same, as found by the memory test
  static constexpr std::uint8_t kExtMemHighCopy = 0x31;

  explicit Cmos(std::uint32_t ramMb);
  Cmos(const Cmos&) = delete;
  Cmos& operator=(const Cmos&) = delete;

  // Extended memory as the registers report it: RAM above 1 MB in KB, at most 0xFFFF.
  [[nodiscard]] static std::uint16_t ExtendedMemoryKb(std::uint32_t ramMb);
  [[nodiscard]] std::uint8_t Register(std::uint8_t index) const;

  // --- IoDevice ---
  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;

 private:
  static constexpr std::uint16_t kIndexPort = 0;
  static constexpr std::uint16_t kDataPort = 1;
  static constexpr std::uint8_t kNmiDisable = 0x80;  // index bit 7 masks the NMI, not a register bit
  static constexpr std::uint8_t kIndexMask = 0x7F;

  mutable std::mutex lock_;
  std::array<std::uint8_t, 128> registers_{};
  std::uint8_t index_ = 0;
};

}  // namespace board
