// C:\LOADER.CFG: line interpretation, reading from the drive and writing.
// Boundary cases: keys in lower case, out-of-range and missing numbers, the
// confirmation line before and after LASTBOOT= and with extra text, the
// hexadecimal history, mixed-case and over-long paths, keys not at the line's
// start, lines longer than one read, empty and blank-only files.
#include "storage/boot_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/storage/drive_fixture.h"

namespace {

// The cases feed text to the parser line by line, or through LOADER.CFG on the fixture's drive,
// and compare the resulting record with an Expected row. The write cases go the other way: they
// compare the file's bytes, then read them back. Rows are filled by position, so swapping two of
// the three numbers here would compile and silently change what every row checks.
struct Expected {
  std::string fw1;
  std::string fw2;
  std::int32_t lastBoot;
  std::int32_t bootHistory;
  std::int32_t select;
};

// Non-fatal checks, so one failing case reports every field that differs. The paths are compared
// up to their terminator only.
void ExpectRecord(const BootConfig& c, const Expected& e) {
  EXPECT_STREQ(c.fw1Path, e.fw1.c_str());
  EXPECT_STREQ(c.fw2Path, e.fw2.c_str());
  EXPECT_EQ(c.lastBoot, e.lastBoot);
  EXPECT_EQ(c.bootHistory, e.bootHistory);
  EXPECT_EQ(c.select, e.select);
}

const std::string kLong60(60, 'A');

struct LinesCase {
  std::string name;
  std::vector<std::string> lines;
  Expected expected;
};
// GoogleTest finds this by argument type and prints the case's name in failure messages instead of
// the struct's raw bytes.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class ParseLines : public testing::TestWithParam<LinesCase> {};

TEST_P(ParseLines, fold_into_record_in_file_order) {
  // One zeroed record takes all the lines of a case, so a key that no line sets must stay 0 or
  // empty, and later lines build on earlier ones.
  BootConfig config{};
  for (const std::string& text : GetParam().lines) {
    // The parser gets a writable, terminated buffer; the iterator range leaves out the string's
    // terminator, so it is added by hand.
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    ParseBootConfigLine(&config, line.data());
  }
  ExpectRecord(config, GetParam().expected);
}

// Values start at a fixed offset from the line's start, wherever the key stands: "XFW1=ABC" read
// from offset 4 gives "=ABC", and "  SELECT=2" from offset 7 gives "T=2", no number, hence 1.
// Decimal numbers keep their low 32 bits: 4294967298 is 2^32 + 2, hence 2. A confirmation sets the
// history bit of the slot last named, value 1 for slot 1 and 2 for slot 2, so one that precedes
// any LASTBOOT= sets nothing.
INSTANTIATE_TEST_SUITE_P(
    BootConfig, ParseLines,
    testing::Values(
        LinesCase{"select_lower_case_2", {"select=2"}, {"", "", 0, 0, 2}},
        LinesCase{"select_0_gives_1", {"SELECT=0"}, {"", "", 0, 0, 1}},
        LinesCase{"select_7_gives_1", {"SELECT=7"}, {"", "", 0, 0, 1}},
        LinesCase{"select_without_number_gives_1", {"SELECT=x"}, {"", "", 0, 0, 1}},
        LinesCase{"select_beyond_32_bits_wraps_to_2", {"SELECT=4294967298"}, {"", "", 0, 0, 2}},
        LinesCase{"lastboot_9_gives_1", {"LASTBOOT=9"}, {"", "", 1, 0, 0}},
        LinesCase{"lastboot_2_then_bootok_sets_bit_1", {"LASTBOOT=2", "FIRMWARE BOOTOK!"}, {"", "", 2, 2, 0}},
        LinesCase{"bootok_then_lastboot_sets_nothing", {"FIRMWARE BOOTOK!", "LASTBOOT=2"}, {"", "", 2, 0, 0}},
        LinesCase{"bootok_counts_for_earlier_lastboot",
                  {"LASTBOOT=1", "FIRMWARE BOOTOK!", "LASTBOOT=2"}, {"", "", 2, 1, 0}},
        LinesCase{"bootok_lower_case_counts", {"LASTBOOT=1", "firmware bootok!"}, {"", "", 1, 1, 0}},
        LinesCase{"bootok_with_trailing_blank_ignored", {"LASTBOOT=2", "FIRMWARE BOOTOK! "}, {"", "", 2, 0, 0}},
        LinesCase{"bootok_inside_other_text_ignored", {"LASTBOOT=2", "X FIRMWARE BOOTOK!"}, {"", "", 2, 0, 0}},
        LinesCase{"boothistory_10_is_sixteen", {"BOOTHISTORY=10"}, {"", "", 0, 16, 0}},
        LinesCase{"boothistory_kept_without_number", {"BOOTHISTORY=3", "BOOTHISTORY="}, {"", "", 0, 3, 0}},
        LinesCase{"boothistory_minus_2_is_slot_2_bits", {"BOOTHISTORY=-2"}, {"", "", 0, -2, 0}},
        LinesCase{"boothistory_fffffffe_same_as_minus_2", {"BOOTHISTORY=FFFFFFFE"}, {"", "", 0, -2, 0}},
        LinesCase{"boothistory_beyond_32_bits_wraps", {"BOOTHISTORY=100000003"}, {"", "", 0, 3, 0}},
        LinesCase{"boothistory_0x_prefix_read", {"BOOTHISTORY=0X1"}, {"", "", 0, 1, 0}},
        LinesCase{"lastboot_wrapping_to_2", {"LASTBOOT=4294967298"}, {"", "", 2, 0, 0}},
        LinesCase{"select_minus_4294967294_wraps_to_2", {"SELECT=-4294967294"}, {"", "", 0, 0, 2}},
        LinesCase{"mixed_case_path_upper_cased", {"FW1=C:\\RiZezu1.bin", "fw2=c:\\other.bin"},
                  {"C:\\RIZEZU1.BIN", "C:\\OTHER.BIN", 0, 0, 0}},
        LinesCase{"path_over_49_characters_cut", {"FW2=" + kLong60}, {"", kLong60.substr(0, 49), 0, 0, 0}},
        LinesCase{"key_inside_line_value_at_fixed_position", {"XFW1=ABC", "  SELECT=2"}, {"=ABC", "", 0, 0, 1}},
        LinesCase{"first_key_in_test_order_decides", {"LASTBOOT=2 FW1=A"}, {"BOOT=2 FW1=A", "", 0, 0, 0}},
        LinesCase{"blank_and_unknown_lines_ignored", {"", "   ", "HELLO=1"}, {"", "", 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

// Takes no parameter, so it serves the single cases: a missing file and a failing write.
class BootConfigFile : public DriveFixture {};

struct FileCase {
  std::string name;
  std::string content;  // as it lies on the drive
  Expected expected;
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// The drive fixture is already a test class, so only the parameter interface is added;
// TestWithParam would bring in a second test base.
class ReadFile : public DriveFixture, public testing::WithParamInterface<FileCase> {};

TEST_P(ReadFile, gives_record) {
  PutFile("LOADER.CFG", GetParam().content);
  BootConfig config;
  std::memset(&config, 0x5A, sizeof config);  // every byte must be set by the read
  ReadBootConfig(&config);
  ExpectRecord(config, GetParam().expected);
}

// The expected select of 2 needs the first piece to end after exactly 254 characters, 4 of key and
// 250 of B. With one B more, the second piece would start with B and its value would be read as
// "=2", giving 1; with one fewer it would start at "ELECT" and hold no key.
const std::string kLongLine = "FW1=" + std::string(250, 'B') + "SELECT=2\r\n";  // read in two pieces

// In the confirmed case the history starts at 0, LASTBOOT=2 names slot 2, and the confirmation
// then sets bit 1, giving 2. The last line counts even when the file ends without CR LF.
INSTANTIATE_TEST_SUITE_P(
    BootConfig, ReadFile,
    testing::Values(
        FileCase{"empty_file", "", {"", "", 0, 0, 0}},
        FileCase{"blank_lines_only", "\r\n\r\n  \r\n", {"", "", 0, 0, 0}},
        FileCase{"as_written_then_confirmed",
                 "FW1=C:\\RiZezu1.bin\r\nFW2=C:\\RiZezu2.bin\r\nBOOTHISTORY=0\r\nLASTBOOT=2\r\nFIRMWARE BOOTOK!\r\n",
                 {"C:\\RIZEZU1.BIN", "C:\\RIZEZU2.BIN", 2, 2, 0}},
        FileCase{"confirmation_appended_without_line_end", "LASTBOOT=1\r\nFIRMWARE BOOTOK!", {"", "", 1, 1, 0}},
        FileCase{"line_longer_than_one_read_comes_in_pieces", kLongLine,
                 {std::string(49, 'B'), "", 0, 0, 2}}),
    [](const auto& info) { return info.param.name; });

TEST_F(BootConfigFile, missing_file_gives_all_zero_record) {
  BootConfig config;
  // The filler shows that the read clears the record even when there is no file to open.
  std::memset(&config, 0x5A, sizeof config);
  ReadBootConfig(&config);
  ExpectRecord(config, {"", "", 0, 0, 0});
}

struct WriteCase {
  std::string name;
  BootConfig record;
  std::string onDisk;
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

// The paths are copied without a length check, so each must fit its array with the terminator.
BootConfig Record(const char* fw1, const char* fw2, std::int32_t lastBoot, std::int32_t history, std::int32_t select) {
  BootConfig c{};
  std::strcpy(c.fw1Path, fw1);
  std::strcpy(c.fw2Path, fw2);
  c.lastBoot = lastBoot;
  c.bootHistory = history;
  c.select = select;
  return c;
}

class WriteFile : public DriveFixture, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteFile, writes_lines_in_key_order_with_cr_lf_and_reads_back) {
  // The filler is longer than any expected text, so leftover bytes would fail the exact comparison
  // below.
  PutFile("LOADER.CFG", std::string(500, 'x'));  // a longer old file is cut
  // Fatal, because the checks after it mean nothing if the write failed.
  ASSERT_EQ(WriteBootConfig(&GetParam().record), 1);
  EXPECT_EQ(GetFile("LOADER.CFG").value_or("<none>"), GetParam().onDisk);
  BootConfig back;
  ReadBootConfig(&back);
  EXPECT_STREQ(back.fw1Path, GetParam().record.fw1Path);
  // The history is written and read as hexadecimal. Select is not compared, since a negative one
  // is not written and reads back as 0.
  EXPECT_EQ(back.bootHistory, GetParam().record.bootHistory);
  // A written "LASTBOOT=0" reads back as slot 1, as every such line does.
  EXPECT_EQ(back.lastBoot, GetParam().record.lastBoot == 0 ? 1 : GetParam().record.lastBoot);
}

// Empty paths and a select that is not positive leave out their lines; BOOTHISTORY and LASTBOOT
// are written even when 0.
INSTANTIATE_TEST_SUITE_P(
    BootConfig, WriteFile,
    testing::Values(
        WriteCase{"both_slots_slot_1_confirmed", Record("C:\\RIZEZU1.BIN", "C:\\RIZEZU2.BIN", 1, 1, 0),
                  "FW1=C:\\RIZEZU1.BIN\r\nFW2=C:\\RIZEZU2.BIN\r\nBOOTHISTORY=1\r\nLASTBOOT=1\r\n"},
        WriteCase{"no_paths_no_select", Record("", "", 0, 0, 0), "BOOTHISTORY=0\r\nLASTBOOT=0\r\n"},
        WriteCase{"select_written_when_positive", Record("C:\\RIZEZU1.BIN", "", 2, 3, 2),
                  "FW1=C:\\RIZEZU1.BIN\r\nBOOTHISTORY=3\r\nLASTBOOT=2\r\nSELECT=2\r\n"},
        WriteCase{"negative_select_not_written", Record("", "C:\\B.BIN", 2, 2, -1),
                  "FW2=C:\\B.BIN\r\nBOOTHISTORY=2\r\nLASTBOOT=2\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BootConfigFile, write_that_cannot_create_the_file_returns_0) {
  // A directory already holding the name makes creating the file fail.
  std::filesystem::create_directory(Host("LOADER.CFG"));
  const BootConfig record = Record("C:\\A.BIN", "", 1, 0, 0);
  EXPECT_EQ(WriteBootConfig(&record), 0);
}

}  // namespace
