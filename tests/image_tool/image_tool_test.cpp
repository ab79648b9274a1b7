// The image tool's verdicts against what the loader does with the same file.
// Boundary cases: a sealed good image, a missing or swapped trailer, no
// firmware marker, one byte over the load window, not a PE file, a section
// count running past the end, no ".stack" section, and loader files with and
// without the loader marker.
#include "tools/image_tool_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "image/crc16.h"
#include "image/marker_values.h"
#include "tests/image/pe_test_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using image_tool::ImageRole;

void Put(Bytes& b, std::uint32_t at, const std::string& text, bool terminate = false) {
  std::copy(text.begin(), text.end(), b.begin() + at);
  if (terminate) b[at + text.size()] = 0;
}

// An unsealed firmware image: PE headers, marker and build date in .text.
Bytes Firmware(test_pe::Shape shape = {}) {
  Bytes b = test_pe::Build(shape);
  Put(b, 0x1100, kFirmwareMarker);
  Put(b, 0x1200, "FirmwareDate:2024-05-17 10:30", true);
  return b;
}
Bytes Sealed(const Bytes& b) { return image_tool::SealedImage(b); }

Bytes NoStack() {
  test_pe::Shape shape;
  shape.sections = {{".text", 0x1000, 0x800}, {".stac", 0x3000, 0x1000}};
  return Sealed(Firmware(shape));
}
Bytes SwappedTrailer() {
  Bytes b = Sealed(Firmware());
  std::swap(b[b.size() - 1], b[b.size() - 2]);
  return b;
}
Bytes OneByteOverWindow() {
  Bytes b = Firmware();
  b.resize(2 * 1024 * 1024 - 1);  // sealed: 2,097,153 bytes
  return Sealed(b);
}
Bytes HugeSectionCount() {
  Bytes b = Firmware();
  test_pe::Put16(b, 0x80 + test_pe::kFileHeaderAt + 2, 0xFFFF);
  return Sealed(b);
}
Bytes LoaderFile(bool withLoaderMarker) {
  Bytes b(4096, 0x90);
  Put(b, 100, std::string("SIG=") + kFirmwareMarker);
  if (withLoaderMarker) Put(b, 300, kLoaderMarker);
  return Sealed(b);
}

struct VerdictCase {
  std::string name;
  std::function<Bytes()> build;
  ImageRole role;
  std::string reason;  // part of the only refusal reason; empty when accepted
};
void PrintTo(const VerdictCase& c, std::ostream* os) { *os << c.name; }

class Verdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, refuses_exactly_what_the_loader_refuses) {
  const VerdictCase& c = GetParam();
  const auto reasons = image_tool::RefusalReasons(image_tool::AnalyzeImage(c.build()), c.role);
  if (c.reason.empty()) {
    EXPECT_TRUE(reasons.empty()) << reasons.front();
    return;
  }
  ASSERT_EQ(reasons.size(), 1u) << (reasons.empty() ? "accepted" : reasons.back());
  EXPECT_NE(reasons[0].find(c.reason), std::string::npos) << reasons[0];
}

INSTANTIATE_TEST_SUITE_P(
    Images, Verdict,
    testing::Values(
        VerdictCase{"sealed_firmware_starts", [] { return Sealed(Firmware()); }, ImageRole::kFirmware, ""},
        VerdictCase{"unsealed", [] { return Firmware(); }, ImageRole::kFirmware, "CRC error"},
        VerdictCase{"swapped_trailer", SwappedTrailer, ImageRole::kFirmware, "CRC error"},
        VerdictCase{"no_firmware_marker",
                    [] { Bytes b = Firmware(); b[0x1100] ^= 1; return Sealed(b); },
                    ImageRole::kFirmware, "Invalid firmware"},
        VerdictCase{"one_byte_over_window", OneByteOverWindow, ImageRole::kFirmware, "load window"},
        VerdictCase{"not_pe", [] { Bytes b = Firmware(); b[0] = 'P'; return Sealed(b); },
                    ImageRole::kFirmware, "No PE Executable Detected"},
        VerdictCase{"section_count_past_end", HugeSectionCount, ImageRole::kFirmware,
                    "section table runs past the end"},
        VerdictCase{"no_stack_section", NoStack, ImageRole::kFirmware, ".stack"},
        VerdictCase{"loader_file_with_both_markers", [] { return LoaderFile(true); }, ImageRole::kLoader, ""},
        VerdictCase{"loader_file_without_loader_marker", [] { return LoaderFile(false); },
                    ImageRole::kLoader, "Invalid loader."},
        VerdictCase{"firmware_offered_as_loader", [] { return Sealed(Firmware()); }, ImageRole::kLoader,
                    "Invalid loader."}),
    [](const auto& info) { return info.param.name; });

// What verify takes a file for: only the loader marker makes a loader file;
// the firmware marker held as the loader holds it does not.
struct KindCase {
  std::string name;
  std::function<Bytes()> build;
  ImageRole kind;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class Kind : public testing::TestWithParam<KindCase> {};

TEST_P(Kind, loader_marker_makes_a_loader_file) {
  const KindCase& c = GetParam();
  EXPECT_EQ(image_tool::KindOf(image_tool::AnalyzeImage(c.build())), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Kind,
    testing::Values(KindCase{"firmware", [] { return Sealed(Firmware()); }, ImageRole::kFirmware},
                    KindCase{"loader_file", [] { return LoaderFile(true); }, ImageRole::kLoader},
                    KindCase{"only_the_firmware_marker_as_a_loader_holds_it", [] { return LoaderFile(false); },
                             ImageRole::kFirmware}),
    [](const auto& info) { return info.param.name; });

TEST(ImageReport, shows_build_date_entry_stack_and_patches_as_launched) {
  const image_tool::ImageReport r = image_tool::AnalyzeImage(Sealed(Firmware()));
  ASSERT_TRUE(r.firmwareDate.has_value());
  EXPECT_EQ(*r.firmwareDate, "FirmwareDate:2024-05-17 10:30");
  const std::string info = image_tool::FormatInfo(r);
  EXPECT_NE(info.find("entry point          00111010"), std::string::npos) << info;
  EXPECT_NE(info.find("ESP at entry         00004000"), std::string::npos) << info;
  // Directory entries 1 and 3 are non-zero; 0 and 2 are left alone.
  EXPECT_NE(info.find("data directory 1     at 00000100: 00002100 -> 00112100"), std::string::npos) << info;
  EXPECT_EQ(info.find("data directory 0 "), std::string::npos) << info;
}

}  // namespace
