// The test firmware's PE32 output read three ways: by the host's objdump (an
// independent PE reader), by the launcher's own header walk, and as the boot
// sequence checks it (CRC-16 residue, firmware marker, build-date text).
// Cases: both alignments, a stack section named in capitals, no stack
// section, and an image meant to be refused (no marker, wrong CRC).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "image/crc16.h"
#include "image/markers.h"
#include "image/pe_headers.h"
#include "tests/cpu/toolchain.h"
#include "tools/pe_builder.h"
#include "tools/test_firmware.h"

namespace {

using fwbuild::TestFirmwareOptions;

// One row of objdump's section table. fileOffset is compared only when hasContents is set, since a
// section without bytes in the file has no meaningful place there.
struct ObjdumpSection {
  std::string name;
  std::uint32_t size, vma, fileOffset;
  bool hasContents;
};

// What objdump says of the image, kept apart from the launcher's own PeHeaders so that the two
// readings can be compared.
struct ObjdumpView {
  std::string format;
  std::uint32_t start = 0, imageBase = 0, sectionAlignment = 0, fileAlignment = 0;
  std::uint32_t rvaAndSizes = 0, importDirectory = 0;
  std::vector<ObjdumpSection> sections;
};

// The hex number after the first occurrence of key (blanks skipped).
std::uint32_t HexAfter(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "objdump -x output lacks \"" << key << "\"";
    // The failure is already recorded, so 0 lets the caller go on and compare the remaining
    // values.
    return 0;
  }
  // stoul skips leading blanks and stops at the first character that is no hex digit, so the rest
  // of the dump after the number does no harm.
  return static_cast<std::uint32_t>(std::stoul(text.substr(at + key.size()), nullptr, 16));
}

ObjdumpView ReadWithObjdump(const std::vector<std::uint8_t>& image) {
  const std::string text = cputest::ObjdumpBytes(image, "-x");
  ObjdumpView view;
  // 12 is the length of "file format ", so the stream starts at the format's name and reads one
  // word.
  std::istringstream(text.substr(text.find("file format ") + 12)) >> view.format;
  view.start = HexAfter(text, "start address 0x");
  view.imageBase = HexAfter(text, "ImageBase");
  view.sectionAlignment = HexAfter(text, "SectionAlignment");
  view.fileAlignment = HexAfter(text, "FileAlignment");
  view.rvaAndSizes = HexAfter(text, "NumberOfRvaAndSizes");
  // The leading newline ties the match to a line start. The first number on that line is the
  // directory's address; its size follows and is not read.
  view.importDirectory = HexAfter(text, "\nEntry 1 ");
  // After the "Idx Name ..." heading, two lines a section:
  // "  0 .text  00000018  00111000  00111000  00001000  2**2", then its flags.
  std::istringstream lines(text.substr(text.find("Idx Name")));
  std::string row, flags;
  // Drops the heading itself, so the loop starts at the first section's row.
  std::getline(lines, row);
  while (std::getline(lines, row) && std::getline(lines, flags)) {
    std::istringstream fields(row);
    int index = -1;
    ObjdumpSection section{};
    std::string lma;
    // The index is read in decimal, and everything after std::hex in hexadecimal. The sample row
    // gives size 0x18, vma 0x111000 and file offset 0x1000; lma is read only to step over its
    // column.
    if (!(fields >> index >> section.name >> std::hex >> section.size >> section.vma >> lma >>
          section.fileOffset)) {
      // The first row of another shape marks the end of the section table, so whatever objdump
      // prints after it is ignored.
      break;
    }
    section.hasContents = flags.find("CONTENTS") != std::string::npos;
    view.sections.push_back(section);
  }
  return view;
}

struct ImageCase {
  std::string name;
  TestFirmwareOptions options;
};
std::ostream& operator<<(std::ostream& out, const ImageCase& c) { return out << c.name; }

// Starts from the default options, so a case states only what it changes. The parameter is a plain
// function pointer, which lambdas without captures convert to.
TestFirmwareOptions With(void (*change)(TestFirmwareOptions&)) {
  TestFirmwareOptions options;
  change(options);
  return options;
}

class TestFirmwareImage : public testing::TestWithParam<ImageCase> {
 protected:
  const TestFirmwareOptions& Options() const { return GetParam().options; }
  // Built anew for each test from its own parameter, so no test sees another's image.
  std::vector<std::uint8_t> image_ = fwbuild::BuildTestFirmware(GetParam().options);
};

TEST_P(TestFirmwareImage, objdump_and_the_launcher_walk_agree_on_the_layout) {
  const ObjdumpView view = ReadWithObjdump(image_);
  EXPECT_EQ(view.format, "pei-i386");
  EXPECT_EQ(view.imageBase, fwbuild::kDefaultImageBase);
  EXPECT_EQ(view.sectionAlignment, Options().alignment);
  EXPECT_EQ(view.fileAlignment, Options().alignment);
  EXPECT_EQ(view.rvaAndSizes, 16u);
  EXPECT_NE(view.importDirectory, 0u);

  PeHeaders headers;
  // An ASSERT, because the checks below read the headers that this walk fills in.
  ASSERT_EQ(WalkPeHeaders(image_.data(), static_cast<std::uint32_t>(image_.size()), &headers),
            PeWalkStatus::kOk);
  EXPECT_EQ(headers.optionalHeaderOffset + pe::kSectionTableField, headers.sectionTableOffset);
  // objdump prints the start as an absolute address, while the walk gives it relative to the image
  // base.
  EXPECT_EQ(view.start, view.imageBase + headers.entryPoint);
  ASSERT_EQ(view.sections.size(), headers.sectionCount);
  bool entryInCode = false;
  for (std::uint32_t i = 0; i < headers.sectionCount; ++i) {
    const ObjdumpSection& seen = view.sections[i];
    SCOPED_TRACE(seen.name);
    const PeSection walked = ReadPeSection(image_.data(), headers, i);
    EXPECT_EQ(seen.name, walked.name);
    EXPECT_EQ(seen.vma, view.imageBase + walked.virtualAddress);
    // Loaded as the file lies: each section's bytes sit at their RVA.
    if (seen.hasContents) {
      EXPECT_EQ(seen.fileOffset, walked.virtualAddress);
    }
    // The end is exclusive: an entry point equal to the end of one section belongs to the next.
    // entryInCode stays false if no section holds the entry.
    if (walked.virtualAddress <= headers.entryPoint &&
        headers.entryPoint < walked.virtualAddress + walked.virtualSize) {
      entryInCode = seen.name == ".text";
    }
  }
  EXPECT_TRUE(entryInCode);

  if (Options().stackSectionName.empty()) {
    EXPECT_FALSE(headers.HasStack());
  } else {
    ASSERT_TRUE(headers.HasStack());
    const PeSection stack = ReadPeSection(image_.data(), headers, headers.stackSection);
    EXPECT_EQ(std::string(stack.name), Options().stackSectionName);
    EXPECT_EQ(stack.virtualSize, Options().stackSize);
    // An x86 stack grows down, so its top is the section's end: a section at RVA 0x3000 with
    // 0x10000 bytes has its top at 0x13000.
    EXPECT_EQ(headers.stackTop, stack.virtualAddress + Options().stackSize);
  }
}

TEST_P(TestFirmwareImage, carries_what_the_boot_sequence_checks) {
  // Crc16 works from this table, so the table is built before the first sum.
  Crc16BuildTable();
  const std::uint32_t residue = Crc16(image_.data(), static_cast<int>(image_.size()));
  // The sum runs over the whole image with its stored CRC, which leaves 0 when that CRC is right.
  // Comparing with goodCrc also makes the case with a wrong CRC prove that its residue is not 0.
  EXPECT_EQ(residue == 0, Options().goodCrc) << std::hex << residue;
  EXPECT_EQ(FindFirmwareMarker(image_.data(), static_cast<unsigned>(image_.size())),
            Options().firmwareMarker ? 1 : 0);
  // Expected in every case, so that firmware cannot be taken for a loader.
  EXPECT_EQ(FindLoaderMarker(image_.data(), static_cast<unsigned>(image_.size())), 0);

  // Built from the full byte range, so zero bytes inside the image do not end the search early.
  const std::string bytes(image_.begin(), image_.end());
  const std::string date = std::string(fwbuild::kFirmwareDateTag) + Options().firmwareDate;
  const std::size_t at = bytes.find(date);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(bytes[at + date.size()], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TestFirmwareImage,
    testing::Values(
        ImageCase{"aligned_512", {}},
        ImageCase{"aligned_4096", With([](TestFirmwareOptions& o) { o.alignment = 0x1000; })},
        ImageCase{"stack_named_in_capitals_and_large",
                  With([](TestFirmwareOptions& o) {
                    // The launcher's walk must find the stack under this spelling too, as
                    // HasStack() is asserted whenever a name is set.
                    o.stackSectionName = ".STACK";
                    o.stackSize = 0x10000;
                  })},
        ImageCase{"no_stack_section", With([](TestFirmwareOptions& o) { o.stackSectionName.clear(); })},
        ImageCase{"refused_no_marker_wrong_crc", With([](TestFirmwareOptions& o) {
                    o.firmwareMarker = false;
                    o.goodCrc = false;
                    o.firmwareDate = "1999-12-31 23:59";
                  })}),
    testing::PrintToStringParamName());

// What the writer refuses instead of writing an image that loads wrong.
TEST(PeBuilderErrors, refuses_layouts_that_break_offset_equals_rva) {
  // 0x100 is a power of two but smaller than the 512-byte alignment tested above; 0x300 is larger
  // but no power of two. Both are refused in the constructor, before any section is added.
  EXPECT_THROW(fwbuild::PeBuilder(fwbuild::PeLayout{.alignment = 0x100}), std::invalid_argument);
  EXPECT_THROW(fwbuild::PeBuilder(fwbuild::PeLayout{.alignment = 0x300}), std::invalid_argument);

  fwbuild::PeBuilder pe;
  // An uninitialized section takes up addresses but no file bytes, so data placed after it would
  // lie at a file offset below its RVA. Adding the sections is allowed; Build() is what throws.
  pe.AddSection(".bss", fwbuild::SectionKind::kUninitialized, {}, 0x100);
  pe.AddSection(".data", fwbuild::SectionKind::kData, {1, 2, 3});
  EXPECT_THROW((void)pe.Build(), std::logic_error);

  fwbuild::PeBuilder small(fwbuild::PeLayout{.maxSections = 1});
  small.AddSection(".text", fwbuild::SectionKind::kCode, {0xC3});
  // With room for one section header, the second section is refused as it is added, without
  // waiting for Build().
  EXPECT_THROW(small.AddSection(".data", fwbuild::SectionKind::kData, {0}), std::logic_error);
}

}  // namespace
