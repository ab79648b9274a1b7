/*
 * Scans a buffer for either marker, taking the text to compare from two constants that are
 * themselves part of the program's data. Both public searches share one scan and differ only in
 * the text they pass.
 */
#include "image/markers.h"

#include <cstring>
#include <string_view>

namespace {

// N must be the two lengths together; the element after them then stays zero and ends the text.
template <std::size_t N>
constexpr std::array<char, N + 1> JoinText(std::string_view prefix, std::string_view text) {
  std::array<char, N + 1> joined{};
  std::size_t at = 0;
  for (char c : prefix) joined[at++] = c;
  for (char c : text) joined[at++] = c;
  return joined;
}

// 19 - 15 = 4, the offset just past "SIG=", so a marker without that prefix is found too.
constexpr std::size_t kHolderMarkerStart = kFirmwareMarkerHolderLength - kMarkerLength;

int FindMarker(const unsigned char* data, unsigned length, const char* marker) {
  if (length < kMarkerLength) return 0;  // also keeps length - 15 from wrapping
  const unsigned last = length - static_cast<unsigned>(kMarkerLength);
  // The bound is inclusive: a 15-byte buffer gives last = 0 and still gets its one comparison.
  for (unsigned p = 0; p <= last; ++p) {
    if (data[p] == static_cast<unsigned char>(marker[0]) &&
        std::memcmp(data + p, marker, kMarkerLength) == 0) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

// [[gnu::used]]: the searches alone could be folded into immediate compares,
// and the loader file must still hold the texts themselves.
[[gnu::used]] const std::array<char, kMarkerLength + 1> loaderMarkerText =
    JoinText<kMarkerLength>("", kLoaderMarker);
[[gnu::used]] const std::array<char, kFirmwareMarkerHolderLength + 1> firmwareMarkerHolder =
    JoinText<kFirmwareMarkerHolderLength>(kFirmwareMarkerPrefix, kFirmwareMarker);

int FindLoaderMarker(const unsigned char* data, unsigned length) {
  return FindMarker(data, length, loaderMarkerText.data());
}

int FindFirmwareMarker(const unsigned char* data, unsigned length) {
  return FindMarker(data, length, firmwareMarkerHolder.data() + kHolderMarkerStart);
}
