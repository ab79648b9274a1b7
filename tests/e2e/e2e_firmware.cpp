#include "tests/e2e/e2e_firmware.h"

#include "tools/test_firmware.h"

namespace e2e {

std::vector<std::uint8_t> BuildFirmware(const DriveFirmware& file) {
  fwbuild::TestFirmwareOptions options;
  options.banner = "Firmware " + file.name + " running\r\n";
  // Board time after which a resetting firmware asks for the reset.
  constexpr std::uint32_t kRunMs = 200;
  switch (file.kind) {
    case FirmwareKind::kConfirmsThenHalts: break;
    case FirmwareKind::kConfirmsThenResets: options.resetAfterMs = kRunMs; break;
    case FirmwareKind::kResetsWithoutConfirming:
      options.confirmBoot = false;
      options.resetAfterMs = kRunMs;
      break;
    case FirmwareKind::kBadCrc: options.goodCrc = false; break;
    case FirmwareKind::kNoMarker: options.firmwareMarker = false; break;
    case FirmwareKind::kNotPe: {
      std::vector<std::uint8_t> image = fwbuild::BuildTestFirmware(options);
      image.resize(image.size() - 2);  // drop the trailer, break the DOS signature, seal again
      image[0] = 'X';
      image[1] = 'X';
      fwbuild::SealImage(image);
      return image;
    }
  }
  return fwbuild::BuildTestFirmware(options);
}

}  // namespace e2e
