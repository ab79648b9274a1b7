// The test firmware that the board tests boot, seen through the loader's own
// checks: each builder option that should make the loader refuse does, and
// nothing else does.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tools/image_tool_check.h"
#include "tools/test_firmware.h"

namespace {

struct BuildCase {
  std::string name;
  std::function<void(fwbuild::TestFirmwareOptions&)> change;
  std::string reason;  // part of the only refusal reason; empty when started
};
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class TestFirmwareVerdict : public testing::TestWithParam<BuildCase> {};

TEST_P(TestFirmwareVerdict, loader_refuses_only_what_was_asked) {
  fwbuild::TestFirmwareOptions options;
  GetParam().change(options);
  const image_tool::ImageReport report = image_tool::AnalyzeImage(fwbuild::BuildTestFirmware(options));
  const auto reasons = image_tool::RefusalReasons(report, image_tool::ImageRole::kFirmware);
  if (GetParam().reason.empty()) {
    EXPECT_TRUE(reasons.empty()) << reasons.front();
    ASSERT_TRUE(report.firmwareDate.has_value());
    EXPECT_EQ(*report.firmwareDate, std::string("FirmwareDate:") + options.firmwareDate);
    return;
  }
  ASSERT_EQ(reasons.size(), 1u) << (reasons.empty() ? "started" : reasons.back());
  EXPECT_NE(reasons[0].find(GetParam().reason), std::string::npos) << reasons[0];
}

INSTANTIATE_TEST_SUITE_P(
    Options, TestFirmwareVerdict,
    testing::Values(
        BuildCase{"defaults", [](auto&) {}, ""},
        BuildCase{"upper_case_stack_name", [](auto& o) { o.stackSectionName = ".STACK"; }, ""},
        BuildCase{"page_alignment", [](auto& o) { o.alignment = 0x1000; }, ""},
        BuildCase{"no_marker", [](auto& o) { o.firmwareMarker = false; }, "Invalid firmware"},
        BuildCase{"bad_crc", [](auto& o) { o.goodCrc = false; }, "CRC error"},
        BuildCase{"no_stack_section", [](auto& o) { o.stackSectionName = ""; }, ".stack"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
