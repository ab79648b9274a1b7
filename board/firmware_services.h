// The firmware services device: what a started firmware image uses to reach
// the board (screen, drive C:, time, reset) and to report its entry state.
// Register map and commands: board/firmware_services_protocol.h.
//
// Three seams, kept apart: the register file (IoDevice), the bus binding
// (AttachFirmwareServices), and the back-end the commands act on
// (FirmwareServicesBackend: the board's parts, or a test's stand-ins).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "board/firmware_services_protocol.h"
#include "board/io_device.h"
#include "board/power.h"

namespace board {

class Board;

// What one firmware reported; a field it did not store is empty.
struct FirmwareReport {
  std::array<std::optional<std::uint32_t>, fwsvc::kReportFieldCount> fields{};

  [[nodiscard]] std::optional<std::uint32_t> Get(fwsvc::ReportField field) const {
    return fields[static_cast<int>(field)];
  }
};

struct FirmwareServicesBackend {
  std::function<void(std::string_view text)> print;
  // Appends bytes to a file of drive C:, creating it; false when that failed.
  std::function<bool(std::string_view dosPath, std::string_view bytes)> appendFile;
  std::function<std::uint32_t()> nowMs;
  // On the board this ends the power-on and does not return.
  std::function<void(PowerEnd end, std::string_view cause)> endPowerOn;
};

// The back-end on the board's screen, drive C:, clock and power.
[[nodiscard]] FirmwareServicesBackend BoardFirmwareBackend(Board& board);

class FirmwareServices final : public IoDevice {
 public:
  explicit FirmwareServices(FirmwareServicesBackend backend);
  FirmwareServices(const FirmwareServices&) = delete;
  FirmwareServices& operator=(const FirmwareServices&) = delete;

  // The report last published with kCmdSendReport, if any.
  [[nodiscard]] std::optional<FirmwareReport> LastReport() const;

  // IoDevice
  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;
  // The registers are a byte array: a word reads two neighbours.
  std::uint16_t Read16(std::uint16_t offset) override;

 private:
  // Runs a command with the lock released (the back-end may not return);
  // returns the status and may change value.
  bool RunCommand(std::uint8_t command, std::uint8_t field, std::uint32_t& value);
  void Publish(const FirmwareReport& report);

  const FirmwareServicesBackend backend_;

  mutable std::mutex lock_;
  std::uint8_t lastCommand_ = 0;
  std::uint8_t field_ = 0;
  std::uint8_t status_ = fwsvc::kStatusFailed;
  std::uint32_t value_ = 0;
  FirmwareReport collecting_;
  std::optional<FirmwareReport> lastReport_;
};

// The board's services device: the one already attached, else a new one on
// the board's back-end, attached at fwsvc::kBasePort.
FirmwareServices& AttachFirmwareServices(Board& board);

}  // namespace board
