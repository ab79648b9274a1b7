// The board's I/O port bus: 65,536 ports; a port nothing decodes reads 0xFF
// and ignores writes. Every access can be logged for tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "board/io_device.h"

namespace board {

struct IoAccess {
  enum class Kind : std::uint8_t { kIn8, kIn16, kOut8 };
  Kind kind;
  std::uint16_t port;
  std::uint16_t value;
};

class IoBus {
 public:
  static constexpr std::uint8_t kOpenBus = 0xFF;

  IoBus() = default;
  IoBus(const IoBus&) = delete;
  IoBus& operator=(const IoBus&) = delete;

  // Decode [base, base + count) to device; the device is not owned. Mapping
  // happens while the board is assembled, before any access.
  void Map(std::uint16_t base, std::uint16_t count, IoDevice* device);

  std::uint8_t Read8(std::uint16_t port);
  std::uint16_t Read16(std::uint16_t port);
  void Write8(std::uint16_t port, std::uint8_t value);

  void SetLogging(bool on);
  [[nodiscard]] std::vector<IoAccess> TakeLog();

 private:
  struct Window {
    std::uint16_t base;
    std::uint16_t count;
    IoDevice* device;
  };
  [[nodiscard]] const Window* Decode(std::uint16_t port) const;
  void Log(IoAccess::Kind kind, std::uint16_t port, std::uint16_t value);

  std::vector<Window> windows_;
  std::mutex logLock_;
  bool logging_ = false;
  std::vector<IoAccess> log_;
};

}  // namespace board
