// Test firmware for the board: a sealed PE32 image, linked for the load
// address, whose code runs on the board's processor and talks to the board
// through the firmware services ports (board/firmware_services_protocol.h).
//
// What the code does, in this order, each step chosen by an option:
//   1. report its entry state (argument, ESP, return address, EFLAGS, the
//      interrupt controllers' masks, the header fields the loader patched);
//   2. print the banner on the board's screen;
//   3. confirm the boot: "FIRMWARE BOOTOK!" appended to C:\LOADER.CFG;
//   4. ask for a board reset once the given board time has passed;
//   5. hang in a loop with interrupts disabled;
//   6. otherwise halt with interrupts disabled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fwbuild {

struct TestFirmwareOptions {
  bool reportEntry = true;                 // step 1
  std::string banner = "Test firmware running\r\n";  // step 2; empty prints nothing
  bool confirmBoot = true;                 // step 3
  std::optional<std::uint32_t> resetAfterMs;  // step 4; board time from the firmware's start
  bool hang = false;                       // step 5 instead of halting
  // Build date: the image holds "FirmwareDate:" + this text + NUL.
  std::string firmwareDate = "2024-05-17 10:30";
  bool firmwareMarker = true;              // false: an image the loader must refuse
  // The CRC-16 trailer: true makes the whole file check to 0; false writes
  // a wrong one, so the check fails for certain.
  bool goodCrc = true;
  std::string stackSectionName = ".stack"; // empty: no stack section
  std::uint32_t stackSize = 0x1000;
  std::uint32_t alignment = 0x200;         // file and section alignment
};

[[nodiscard]] std::vector<std::uint8_t> BuildTestFirmware(const TestFirmwareOptions& options);

// Appends the CRC-16 of the bytes so far, high byte first, so that the CRC of
// the whole result is 0.
void SealImage(std::vector<std::uint8_t>& image);
[[nodiscard]] std::uint16_t ImageCrc(const std::vector<std::uint8_t>& image);

// Layout facts of every test firmware, for tests that check a run.
inline constexpr int kTestFirmwareImportDirectory = 1;  // the one non-zero data directory entry
inline constexpr char kFirmwareDateTag[] = "FirmwareDate:";

}  // namespace fwbuild
