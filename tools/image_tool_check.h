// What the loader will make of an image file: the checks of the boot
// sequence and the launcher, run on the host over the same code paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/pe_headers.h"

namespace image_tool {

// The image as the board sees it: loaded at the load address, then checked and launched.
struct ImageReport {
  std::uint32_t fileSize = 0;
  bool fitsWindow = false;          // the loader reads at most the load window
  std::uint32_t crcResidue = 0;     // CRC-16 over the whole file; 0 when sealed
  bool firmwareMarker = false;
  bool loaderMarker = false;
  PeWalkStatus peStatus = PeWalkStatus::kNoDosSignature;
  PeHeaders headers;                // valid when peStatus is kOk
  std::vector<PeSection> sections;  // valid when peStatus is kOk
  std::vector<PePatch> patches;     // what the launcher adds the load address to
  std::optional<std::string> firmwareDate;  // from "FirmwareDate:" to the next NUL, as shown on the board
};

// What the image is checked as: a firmware slot image (boot sequence and
// update command) or a new loader file (update command, loader mode).
enum class ImageRole { kFirmware, kLoader };

[[nodiscard]] ImageReport AnalyzeImage(const std::vector<std::uint8_t>& file);

// What the file is: a loader file carries the loader marker (and, like every
// loader, the firmware marker too); anything else is taken as a firmware image.
[[nodiscard]] ImageRole KindOf(const ImageReport& report);

// Why the loader would refuse the image, in the order it checks; empty when
// it would accept it (a firmware: start it).
[[nodiscard]] std::vector<std::string> RefusalReasons(const ImageReport& report, ImageRole role);

// The file followed by its CRC-16, high byte first, so that the whole checks to 0.
[[nodiscard]] std::vector<std::uint8_t> SealedImage(const std::vector<std::uint8_t>& file);

// Human-readable reports for the verify and info verbs.
[[nodiscard]] std::string FormatVerify(const ImageReport& report, ImageRole role);
[[nodiscard]] std::string FormatInfo(const ImageReport& report);

}  // namespace image_tool
