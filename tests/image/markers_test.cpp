// Marker searches. Boundary cases: empty and 14-byte buffers, a marker filling
// the whole buffer, one ending exactly at the end, one cut off in the last 14
// bytes, one differing in its last byte, a repeated first character before
// the marker, and the loader's own constants (a loader file holds both).
#include "image/markers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kLoader(kLoaderMarker);
const std::string kFirmware(kFirmwareMarker);

struct MarkerCase {
  std::string name;
  std::string data;
  int loaderFound;
  int firmwareFound;
};
void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class MarkerSearch : public testing::TestWithParam<MarkerCase> {};

TEST_P(MarkerSearch, finds_exactly_the_whole_markers) {
  const MarkerCase& c = GetParam();
  // Exactly sized heap copy, so a read past the end shows under ASan.
  std::vector<unsigned char> bytes(c.data.begin(), c.data.end());
  const auto size = static_cast<unsigned>(bytes.size());
  const unsigned char* data = bytes.empty() ? nullptr : bytes.data();
  EXPECT_EQ(FindLoaderMarker(data, size), c.loaderFound);
  EXPECT_EQ(FindFirmwareMarker(data, size), c.firmwareFound);
}

std::string Padding(std::size_t n) { return std::string(n, 'x'); }

INSTANTIATE_TEST_SUITE_P(
    Markers, MarkerSearch,
    testing::Values(
        MarkerCase{"empty", "", 0, 0},
        MarkerCase{"fourteen_bytes_of_marker", kFirmware.substr(0, 14), 0, 0},
        MarkerCase{"marker_is_whole_buffer", kFirmware, 0, 1},
        MarkerCase{"marker_ends_at_buffer_end", Padding(100) + kLoader, 1, 0},
        MarkerCase{"marker_begins_in_last_14_bytes", Padding(100) + kFirmware.substr(0, 14), 0, 0},
        MarkerCase{"last_marker_byte_differs",
                   Padding(3) + kFirmware.substr(0, 14) + "?" + Padding(3), 0, 0},
        MarkerCase{"first_character_repeated_before_marker",
                   std::string(5, kFirmware[0]) + kFirmware, 0, 1},
        MarkerCase{"firmware_image_fails_loader_test", Padding(500) + kFirmware + Padding(9), 0, 1},
        MarkerCase{"loader_constants_hold_both",
                   Padding(7) + loaderMarkerText.data() + Padding(2) + firmwareMarkerHolder.data(),
                   1, 1}),
    [](const auto& info) { return info.param.name; });

TEST(MarkerConstants, firmware_marker_is_last_15_of_19_characters) {
  const std::string holder = firmwareMarkerHolder.data();
  ASSERT_EQ(holder.size(), 19u);
  EXPECT_EQ(holder.substr(4), kFirmware);
  EXPECT_EQ(std::string(loaderMarkerText.data()), kLoader);
}

}  // namespace
