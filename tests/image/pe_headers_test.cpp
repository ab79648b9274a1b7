// The header walk on well-formed and malformed images. Boundary cases: a file
// that ends inside the DOS header, a PE offset at 0x3C past the end or with
// its signature cut, section and data-directory counts that run past the end
// by one entry or by the whole 32-bit range, a section table that ends exactly
// at the file's end, and ".stack" names in every case spelling.
#include "image/pe_headers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/image/pe_test_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct WalkCase {
  std::string name;
  std::function<Bytes()> build;
  PeWalkStatus expected;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

Bytes Good() { return test_pe::Build({}); }
Bytes WithWord(Bytes b, std::uint32_t at, std::uint32_t value) {
  test_pe::Put32(b, at, value);
  return b;
}
constexpr std::uint32_t kPe = 0x80;  // PE offset of the default test image
constexpr std::uint32_t kSectionCountAt = kPe + test_pe::kFileHeaderAt + 2;
constexpr std::uint32_t kDirectoryCountAt = kPe + test_pe::kOptionalHeaderAt + 92;

// Sections alone decide where the file may end: table of n entries right at the end.
Bytes SectionTableAtEnd(std::uint32_t extra) {
  test_pe::Shape shape;
  shape.fileSize = kPe + test_pe::kSectionTableAt + 40 * 2 + extra;
  return test_pe::Build(shape);
}

class PeWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(PeWalk, reports_status_without_reading_outside_the_data) {
  const WalkCase& c = GetParam();
  const Bytes image = c.build();
  // Exactly sized heap copy, so a read past the end shows under ASan.
  const Bytes exact(image.begin(), image.end());
  PeHeaders headers;
  EXPECT_EQ(WalkPeHeaders(exact.data(), static_cast<std::uint32_t>(exact.size()), &headers),
            c.expected)
      << PeWalkStatusText(c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, PeWalk,
    testing::Values(
        WalkCase{"well_formed", Good, PeWalkStatus::kOk},
        WalkCase{"one_byte", [] { return Bytes{'M'}; }, PeWalkStatus::kNoDosSignature},
        WalkCase{"zip_signature", [] { Bytes b = Good(); b[0] = 'P'; b[1] = 'K'; return b; },
                 PeWalkStatus::kNoDosSignature},
        WalkCase{"ends_before_pe_offset_complete", [] { return Bytes{'M', 'Z', 0, 0}; },
                 PeWalkStatus::kDosHeaderTruncated},
        WalkCase{"pe_offset_all_ones", [] { return WithWord(Good(), 0x3C, 0xFFFFFFFF); },
                 PeWalkStatus::kPeOffsetOutsideFile},
        WalkCase{"pe_offset_cuts_signature",
                 [] { Bytes b = Good(); return WithWord(b, 0x3C, static_cast<std::uint32_t>(b.size() - 3)); },
                 PeWalkStatus::kPeOffsetOutsideFile},
        WalkCase{"pe_offset_to_zero_bytes", [] { return WithWord(Good(), 0x3C, 0x1000); },
                 PeWalkStatus::kNoPeSignature},
        WalkCase{"pe_signature_at_file_end",
                 [] { Bytes b = Good(); const auto at = static_cast<std::uint32_t>(b.size() - 4);
                      b[at] = 'P'; b[at + 1] = 'E'; return WithWord(b, 0x3C, at); },
                 PeWalkStatus::kOptionalHeaderTruncated},
        WalkCase{"directory_count_all_ones", [] { return WithWord(Good(), kDirectoryCountAt, 0xFFFFFFFF); },
                 PeWalkStatus::kDataDirectoryOutsideFile},
        WalkCase{"directory_count_one_past_end",
                 [] { Bytes b = Good();
                      const std::uint32_t room = static_cast<std::uint32_t>(b.size()) -
                                                 (kPe + test_pe::kOptionalHeaderAt + 96);
                      return WithWord(b, kDirectoryCountAt, room / 8 + 1); },
                 PeWalkStatus::kDataDirectoryOutsideFile},
        WalkCase{"section_count_all_ones",
                 [] { Bytes b = Good(); test_pe::Put16(b, kSectionCountAt, 0xFFFF); return b; },
                 PeWalkStatus::kSectionTableOutsideFile},
        WalkCase{"section_table_ends_at_file_end", [] { return SectionTableAtEnd(0); }, PeWalkStatus::kOk},
        WalkCase{"section_table_one_byte_short",
                 [] { Bytes b = SectionTableAtEnd(0); b.pop_back(); return b; },
                 PeWalkStatus::kSectionTableOutsideFile}),
    [](const auto& info) { return info.param.name; });

TEST(PeWalk, reads_the_fields_the_launcher_uses) {
  const Bytes image = Good();
  PeHeaders h;
  ASSERT_EQ(WalkPeHeaders(image.data(), static_cast<std::uint32_t>(image.size()), &h), PeWalkStatus::kOk);
  EXPECT_EQ(h.fileHeaderOffset, kPe + 4);
  EXPECT_EQ(h.optionalHeaderOffset, kPe + 24);
  EXPECT_EQ(h.sectionTableOffset, kPe + 24 + 224);
  EXPECT_EQ(h.sectionCount, 2u);
  EXPECT_EQ(h.entryPoint, 0x1010u);
  EXPECT_EQ(h.dataDirectoryCount, 4u);
  EXPECT_EQ(h.stackSection, 1);
  EXPECT_EQ(h.stackTop, 0x4000u);
  EXPECT_STREQ(ReadPeSection(image.data(), h, 0).name, ".text");
}

struct StackCase {
  std::string name;
  std::vector<test_pe::Section> sections;
  int stackSection;
  std::uint32_t stackTop;
};
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class StackSection : public testing::TestWithParam<StackCase> {};

TEST_P(StackSection, first_six_characters_any_case_last_one_wins) {
  test_pe::Shape shape;
  shape.sections = GetParam().sections;
  const Bytes image = test_pe::Build(shape);
  PeHeaders h;
  ASSERT_EQ(WalkPeHeaders(image.data(), static_cast<std::uint32_t>(image.size()), &h), PeWalkStatus::kOk);
  EXPECT_EQ(h.stackSection, GetParam().stackSection);
  EXPECT_EQ(h.stackTop, GetParam().stackTop);
}

INSTANTIATE_TEST_SUITE_P(
    Names, StackSection,
    testing::Values(
        StackCase{"lower_case", {{".text", 0x1000, 0x10}, {".stack", 0x2000, 0x800}}, 1, 0x2800},
        StackCase{"upper_case", {{".STACK", 0x2000, 0x800}}, 0, 0x2800},
        StackCase{"longer_name_eight_characters", {{".stack12", 0x2000, 0x100}}, 0, 0x2100},
        StackCase{"first_five_characters_only", {{".stac", 0x2000, 0x800}}, -1, 0},
        StackCase{"no_leading_dot", {{"stack", 0x2000, 0x800}}, -1, 0},
        StackCase{"later_replaces_earlier",
                  {{".stack", 0x2000, 0x800}, {".data", 0x3000, 0x10}, {".Stack", 0x5000, 0x100}}, 2, 0x5100},
        StackCase{"no_sections", {}, -1, 0}),
    [](const auto& info) { return info.param.name; });

// Only non-zero directory entries are patched; the three optional-header
// fields always are, after them.
TEST(PePatches, nonzero_directory_entries_then_three_fields) {
  for (const std::vector<std::uint32_t>& directory :
       {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{0, 0x2100, 0, 0x2200}}) {
    SCOPED_TRACE(directory.size());
    test_pe::Shape shape;
    shape.directory = directory;
    const Bytes image = test_pe::Build(shape);
    PeHeaders h;
    ASSERT_EQ(WalkPeHeaders(image.data(), static_cast<std::uint32_t>(image.size()), &h), PeWalkStatus::kOk);
    std::vector<std::uint32_t> values;
    std::vector<PePatchField> fields;
    ForEachPePatch(image.data(), h, [&](const PePatch& p) {
      EXPECT_EQ(test_pe::Get32(image, p.offset), p.value);
      values.push_back(p.value);
      fields.push_back(p.field);
    });
    std::vector<std::uint32_t> expected;
    for (std::uint32_t rva : directory) {
      if (rva != 0) expected.push_back(rva);
    }
    expected.insert(expected.end(), {shape.baseOfCode, shape.baseOfData, shape.entryPoint});
    EXPECT_EQ(values, expected);
    ASSERT_GE(fields.size(), 3u);
    EXPECT_EQ(fields.back(), PePatchField::kEntryPoint);
  }
}

}  // namespace
