#include "tools/test_loader.h"

#include <string>
#include <string_view>

#include "image/load_window.h"
#include "image/marker_values.h"
#include "tools/image_tool_check.h"

namespace image_tool {
namespace {

// What the file says about itself to whoever looks into it.
constexpr std::string_view kTitle = "MR417-K test loader file\r\n";
constexpr std::size_t kTrailerSize = 2;

std::string Head() { return std::string(kTitle) + LoaderMarkerText(); }

}  // namespace

std::string LoaderMarkerText() { return std::string(kLoaderMarker) + kFirmwareMarkerPrefix + kFirmwareMarker; }

std::size_t MinimumTestLoaderSize() { return Head().size() + kTrailerSize; }

std::optional<std::vector<std::uint8_t>> BuildTestLoader(std::size_t size) {
  if (size < MinimumTestLoaderSize() || size > kLoadWindowSize) return std::nullopt;
  const std::string head = Head();
  std::vector<std::uint8_t> body(head.begin(), head.end());
  // Filler: every byte value in turn, so that a transfer that loses,
  // doubles or swaps bytes anywhere is caught by the CRC.
  for (unsigned value = 0; body.size() < size - kTrailerSize; ++value) {
    body.push_back(static_cast<std::uint8_t>(value));
  }
  return SealedImage(body);
}

}  // namespace image_tool
