// An NE2000-compatible network adapter as far as the loader reaches it: the
// DP8390 command register with its page select, the page 0 and page 1
// register files, and remote-DMA reads of the 32-byte station address PROM
// through the data port. No frames are sent or received.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "board/io_device.h"

namespace board {

// Fixed configuration of one adapter.
struct Ne2000Config {
  std::uint16_t ioBase = 0x300;
  std::array<std::uint8_t, 6> mac{0x00, 0x40, 0x05, 0x41, 0x7A, 0x01};
  // False models a clone whose PROM lacks the "WW" bytes at 14 and 15.
  bool signature = true;
  // A broken adapter for service training and tests: reading its data port
  // raises a processor fault (a divide error) on the reading thread.
  bool faultOnData = false;
};

class Ne2000 final : public IoDevice {
 public:
  static constexpr std::uint16_t kPortCount = 0x20;  // registers 0x00..0x0F, data 0x10, reset 0x1F

  explicit Ne2000(const Ne2000Config& config);
  Ne2000(const Ne2000&) = delete;
  Ne2000& operator=(const Ne2000&) = delete;

  [[nodiscard]] const Ne2000Config& Config() const { return config_; }
  [[nodiscard]] std::uint8_t Command() const;  // CR as last written (and changed by the chip)
  [[nodiscard]] std::uint8_t DataConfig() const;
  [[nodiscard]] std::uint8_t InterruptMask() const;
  [[nodiscard]] std::uint8_t InterruptStatus() const;

  // IoDevice
  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;
  std::uint16_t Read16(std::uint16_t offset) override;

 private:
  void Reset();
  void WriteCommand(std::uint8_t value);
  [[nodiscard]] std::uint8_t Page() const;
  [[nodiscard]] std::uint8_t RemoteReadByte();
  [[nodiscard]] std::uint8_t MemoryAt(std::uint16_t address) const;

  const Ne2000Config config_;
  // Adapter memory 0x0000..0x001F: the 16 PROM bytes, each twice, as the
  // adapter's byte-wide bus presents them.
  std::array<std::uint8_t, 32> prom_{};

  mutable std::mutex lock_;
  std::uint8_t cr_ = 0;
  std::array<std::uint8_t, 16> page0_{};  // written values of page 0, by offset
  std::array<std::uint8_t, 16> page1_{};  // PAR0..5, CURR, MAR0..7, by offset
  std::uint8_t isr_ = 0;
  std::uint16_t remoteAddress_ = 0;
  std::uint16_t remoteCount_ = 0;
  bool remoteReadActive_ = false;
};

}  // namespace board
