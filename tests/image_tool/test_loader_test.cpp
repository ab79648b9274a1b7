// The test loader file that mr417-image makes: at every size the board can
// take it is sealed (its trailer holds the CRC-16 of the rest, high byte
// first), carries both markers as the loader holds them, and passes the
// update command's loader-mode checks; sizes that cannot hold it, or that the
// board does not take, make no file.
#include "tools/test_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>

#include "image/crc16.h"
#include "image/load_window.h"
#include "image/marker_values.h"
#include "tools/image_tool_check.h"

namespace {

struct SizeCase {
  std::string name;
  std::size_t size;
  bool made;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

bool Contains(const std::vector<std::uint8_t>& file, const std::string& text) {
  return std::search(file.begin(), file.end(), text.begin(), text.end()) != file.end();
}

class TestLoaderSize : public testing::TestWithParam<SizeCase> {};

TEST_P(TestLoaderSize, sealed_with_both_markers_or_not_made) {
  const SizeCase& c = GetParam();
  const std::optional<std::vector<std::uint8_t>> file = image_tool::BuildTestLoader(c.size);
  ASSERT_EQ(file.has_value(), c.made);
  if (!file) return;
  ASSERT_EQ(file->size(), c.size);

  Crc16BuildTable();
  const std::uint32_t crc = Crc16(file->data(), static_cast<int>(file->size() - 2));
  EXPECT_EQ((*file)[file->size() - 2], crc >> 8) << "high byte first";
  EXPECT_EQ((*file)[file->size() - 1], crc & 0xFF);
  EXPECT_TRUE(Contains(*file, kLoaderMarker));
  EXPECT_TRUE(Contains(*file, std::string(kFirmwareMarkerPrefix) + kFirmwareMarker));

  const image_tool::ImageReport report = image_tool::AnalyzeImage(*file);
  EXPECT_EQ(report.crcResidue, 0u);
  EXPECT_EQ(image_tool::KindOf(report), image_tool::ImageRole::kLoader);
  const std::vector<std::string> reasons = image_tool::RefusalReasons(report, image_tool::ImageRole::kLoader);
  EXPECT_TRUE(reasons.empty()) << reasons.front();
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TestLoaderSize,
    testing::Values(SizeCase{"smallest", image_tool::MinimumTestLoaderSize(), true},
                    SizeCase{"one_byte_too_small", image_tool::MinimumTestLoaderSize() - 1, false},
                    SizeCase{"default", image_tool::kDefaultTestLoaderSize, true},
                    SizeCase{"largest_the_board_takes", kLoadWindowSize, true},
                    SizeCase{"one_byte_over_the_window", kLoadWindowSize + 1, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
