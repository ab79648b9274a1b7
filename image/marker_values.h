// The two image markers, shared by the loader and the image tools. Each is 15
// printable characters without a zero byte; a firmware image carries the
// firmware marker, a loader file carries both.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kMarkerLength = 15;
inline constexpr char kLoaderMarker[kMarkerLength + 1] = "<MR417K:LOADER>";
inline constexpr char kFirmwareMarker[kMarkerLength + 1] = "<MR417K:FW-IMG>";

// The loader holds the firmware marker as the last 15 characters of a
// 19-character constant that begins with this prefix.
inline constexpr char kFirmwareMarkerPrefix[] = "SIG=";
inline constexpr std::size_t kFirmwareMarkerHolderLength = 19;

namespace marker_detail {
constexpr bool IsPrintableMarker(std::string_view marker) {
  if (marker.size() != kMarkerLength) return false;
  for (char c : marker) {
    if (c < ' ' || c > '~') return false;
  }
  return true;
}
}  // namespace marker_detail

static_assert(marker_detail::IsPrintableMarker(kLoaderMarker));
static_assert(marker_detail::IsPrintableMarker(kFirmwareMarker));
static_assert(std::string_view(kLoaderMarker) != std::string_view(kFirmwareMarker));
static_assert(sizeof(kFirmwareMarkerPrefix) - 1 + kMarkerLength == kFirmwareMarkerHolderLength);
