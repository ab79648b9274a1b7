// Firmware files for drive C: in end-to-end runs, by what they do on the board.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

enum class FirmwareKind {
  kConfirmsThenHalts,         // confirms its start and stops the board for good
  kConfirmsThenResets,        // confirms, then resets the board (next power-on follows)
  kResetsWithoutConfirming,   // resets without confirming: a slot that never reports a good start
  kBadCrc,                    // CRC-16 trailer wrong
  kNoMarker,                  // good CRC, no firmware marker
  kNotPe,                     // good CRC and marker, but no MZ/PE headers
};

struct DriveFirmware {
  std::string name;  // file name on the drive; the firmware prints "Firmware <name> running"
  FirmwareKind kind;
};

[[nodiscard]] std::vector<std::uint8_t> BuildFirmware(const DriveFirmware& file);

}  // namespace e2e
