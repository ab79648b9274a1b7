// Slot files, information files and the loader file. Boundary cases: the
// slot-2 default name in any case spelling against other drives and names,
// every row of the next-boot choice, a slot write with and without a record,
// files that cannot be created, and a drive that fills up while an image or
// a loader is written.
#include "storage/firmware_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/storage/drive_fixture.h"
#include "tests/storage/drive_full.h"

namespace {

// The name becomes the suffix of the generated test's name, where gtest accepts only letters,
// digits and underscores and no duplicates.
struct InfoCase {
  std::string name;
  const char* firmwarePath;
  const char* expected;  // null: no information file
};
// gtest finds this through the argument's namespace and prints the row's name in failure messages
// in place of the struct's raw bytes.
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class InfoPath : public testing::TestWithParam<InfoCase> {};

// The null rows compare the pointer itself. The others stop at a null result with ASSERT_NE,
// because EXPECT_STREQ should judge only the text.
TEST_P(InfoPath, maps_firmware_to_information_file) {
  const char* got = InfoFilePath(GetParam().firmwarePath);
  if (GetParam().expected == nullptr) {
    EXPECT_EQ(got, nullptr);
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, GetParam().expected);
  }
}

// The rows show a whole-path comparison that ignores case: "c:\rizezu2.bin" gives slot 2's file in
// its fixed spelling, while another drive or one trailing blank is enough to fall back to slot
// 1's. Only a null or empty path has no information file.
INSTANTIATE_TEST_SUITE_P(
    Slots, InfoPath,
    testing::Values(InfoCase{"null_path", nullptr, nullptr},
                    InfoCase{"empty_path", "", nullptr},
                    InfoCase{"slot_2_default", "C:\\RiZezu2.bin", "C:\\RiZezu2.nfo"},
                    InfoCase{"slot_2_default_lower_case", "c:\\rizezu2.bin", "C:\\RiZezu2.nfo"},
                    InfoCase{"slot_2_default_as_read_upper_case", "C:\\RIZEZU2.BIN", "C:\\RiZezu2.nfo"},
                    InfoCase{"slot_1_default", "C:\\RiZezu1.bin", "C:\\RiZezu1.nfo"},
                    InfoCase{"slot_2_name_on_other_drive", "D:\\RiZezu2.bin", "C:\\RiZezu1.nfo"},
                    InfoCase{"slot_2_name_with_trailing_blank", "C:\\RiZezu2.bin ", "C:\\RiZezu1.nfo"},
                    InfoCase{"other_name", "C:\\FW.BIN", "C:\\RiZezu1.nfo"}),
    [](const auto& info) { return info.param.name; });

// In these rows bootHistory reads as a bit set, 1 for slot 1 and 2 for slot 2. A slot is confirmed
// when its bit is set, whatever the other bit says.
struct ChoiceCase {
  std::string name;
  std::int32_t select;
  std::int32_t lastBoot;
  std::int32_t bootHistory;
  int slot;  // whose path field comes back
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class NextBoot : public testing::TestWithParam<ChoiceCase> {};

// EXPECT_EQ compares addresses here, not text, so an equal string held elsewhere would fail. That
// is also how an empty fw2Path can be told apart from any other empty string.
TEST_P(NextBoot, returns_the_chosen_field_itself) {
  const ChoiceCase& c = GetParam();
  BootConfig config{};
  std::strcpy(config.fw1Path, "C:\\ONE.BIN");  // fw2Path stays empty: still returned when chosen
  config.select = c.select;
  config.lastBoot = c.lastBoot;
  config.bootHistory = c.bootHistory;
  const BootConfig before = config;
  EXPECT_EQ(NextBootPath(&config), c.slot == 1 ? config.fw1Path : config.fw2Path);
  EXPECT_EQ(std::memcmp(&before, &config, sizeof config), 0) << "the choice changes nothing";
}

// A select of 1 or 2 wins over the history. Otherwise lastBoot stands if its bit is set, and the
// other slot is taken if not: lastBoot 2 with bootHistory 1 lacks bit 2, so slot 1 comes back.
INSTANTIATE_TEST_SUITE_P(
    Slots, NextBoot,
    testing::Values(ChoiceCase{"select_1", 1, 2, 2, 1},
                    ChoiceCase{"select_2_over_confirmed_slot_1", 2, 1, 1, 2},
                    ChoiceCase{"nothing_known_gives_slot_1", 0, 0, 0, 1},
                    ChoiceCase{"slot_1_unconfirmed_gives_slot_2", 0, 1, 0, 2},
                    ChoiceCase{"slot_1_confirmed", 0, 1, 1, 1},
                    ChoiceCase{"slot_2_confirmed", 0, 2, 2, 2},
                    ChoiceCase{"slot_2_unconfirmed_gives_slot_1", 0, 2, 1, 1},
                    ChoiceCase{"select_out_of_range_ignored", 3, 1, 0, 2}),
    [](const auto& info) { return info.param.name; });

// Tests share one image and write it through the same call; the fixture gives each of them an
// empty drive.
class SlotFiles : public DriveFixture {
 protected:
  // As 7 is odd, the bytes run through all 256 values before repeating (index 37 gives 259, stored
  // as 3). NUL, CR and LF are therefore among them, and a write that stopped at or translated one
  // of these would show.
  const std::vector<std::uint8_t> image_ = [] {
    std::vector<std::uint8_t> b(5000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    return b;
  }();
  [[nodiscard]] std::string ImageText() const { return {image_.begin(), image_.end()}; }
  int Write(BootConfig* config, const char* info) {
    return WriteFirmwareSlot(image_.data(), static_cast<int>(image_.size()), config, info);
  }
};

// The record says slot 2 ran and is confirmed, so the image goes to slot 1. Its history bit is
// added (2 becomes 3) and select is set to 1, which makes NextBootPath pick the new image although
// lastBoot is still 2. A null info writes no information file.
TEST_F(SlotFiles, with_record_changes_only_the_record) {
  BootConfig config{};
  std::strcpy(config.fw2Path, "C:\\RIZEZU2.BIN");
  config.lastBoot = 2;
  config.bootHistory = 2;
  ASSERT_EQ(Write(&config, nullptr), 1);
  EXPECT_EQ(GetFile("RiZezu1.bin"), ImageText());
  EXPECT_STREQ(config.fw1Path, "C:\\RiZezu1.bin");
  EXPECT_STREQ(config.fw2Path, "C:\\RIZEZU2.BIN");
  EXPECT_EQ(config.bootHistory, 3);
  EXPECT_EQ(config.select, 1);
  EXPECT_EQ(config.lastBoot, 2);
  EXPECT_STREQ(NextBootPath(&config), "C:\\RiZezu1.bin");
  EXPECT_FALSE(GetFile("LOADER.CFG").has_value());
  EXPECT_FALSE(GetFile("RiZezu1.nfo").has_value());
}

// With a null record the settings come from LOADER.CFG and go back there. Keys the file lacked
// (FW1, BOOTHISTORY, SELECT) appear in the result, the given FW2 and LASTBOOT survive, and each LF
// of the information text is stored as CR LF.
TEST_F(SlotFiles, without_record_rewrites_the_configuration_file) {
  PutFile("LOADER.CFG", "FW2=C:\\X.BIN\r\nLASTBOOT=2\r\n");
  ASSERT_EQ(Write(nullptr, "Build 7\nline two\n"), 1);
  EXPECT_EQ(GetFile("LOADER.CFG"),
            "FW1=C:\\RiZezu1.bin\r\nFW2=C:\\X.BIN\r\nBOOTHISTORY=1\r\nLASTBOOT=2\r\nSELECT=1\r\n");
  EXPECT_EQ(GetFile("RiZezu1.nfo"), "Build 7\r\nline two\r\n");
}

// A folder under the slot's name blocks creation even for a privileged user, which a read-only
// file would not. The info text is passed on purpose: its file must not appear when the image was
// not stored.
TEST_F(SlotFiles, slot_file_that_cannot_be_created_changes_nothing) {
  std::filesystem::create_directory(Host("RiZezu1.bin"));
  BootConfig config{};
  config.lastBoot = 1;
  const BootConfig before = config;
  EXPECT_EQ(Write(&config, "info"), 0);
  EXPECT_EQ(std::memcmp(&before, &config, sizeof config), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Host("RiZezu1.bin")));
  EXPECT_FALSE(GetFile("RiZezu1.nfo").has_value());
}

// The leftover check matters as much as the contents: the temporary name must be gone once the new
// loader holds the own name.
TEST_F(SlotFiles, loader_file_replaced_through_temporary_file) {
  PutFile("Loader.exe", "old loader");
  ASSERT_EQ(ReplaceLoaderFile(image_.data(), static_cast<int>(image_.size())), 1);
  EXPECT_EQ(GetFile("Loader.exe"), ImageText());
  EXPECT_FALSE(GetFile("Loader.tmp").has_value());
}

// The folder blocks the temporary name only, so Loader.exe could still be written directly; its
// old text proves that it is not touched first.
TEST_F(SlotFiles, loader_file_untouched_when_temporary_cannot_be_created) {
  PutFile("Loader.exe", "old loader");
  std::filesystem::create_directory(Host("Loader.tmp"));
  EXPECT_EQ(ReplaceLoaderFile(image_.data(), static_cast<int>(image_.size())), 0);
  EXPECT_EQ(GetFile("Loader.exe"), "old loader");
}

// The drive fills up part way: an image larger than the stream's buffer
// comes back short at the write, one that fits in the buffer only at the
// close. Either way nothing is stored and the old file stays as it was.
struct FullCase {
  std::string name;
  bool loader;       // ReplaceLoaderFile, else WriteFirmwareSlot
  std::size_t size;  // of the data written
};
void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

// It lies above the 12 bytes of the old file and below both data sizes, so each row runs out of
// room.
constexpr rlim_t kRoomOnDrive = 1000;  // bytes a file may reach before the drive is full

class DriveFills : public DriveFixture, public testing::WithParamInterface<FullCase> {};

// The old file is put down before the limit applies, and the inner block ends the limit before the
// checks, so only the call under test meets the full drive. The result starts at -1 so that a 0
// must come from the call. With lastBoot 2 the image goes to slot 1, the target named above.
TEST_P(DriveFills, short_write_stores_nothing) {
  const FullCase& c = GetParam();
  const std::string target = c.loader ? "Loader.exe" : "RiZezu1.bin";
  PutFile(target, "the old file");
  const std::vector<std::uint8_t> data(c.size, 0x5A);
  BootConfig config{};
  config.lastBoot = 2;
  const BootConfig before = config;
  int result = -1;
  {
    DriveFull full(kRoomOnDrive);
    result = c.loader ? ReplaceLoaderFile(data.data(), static_cast<int>(data.size()))
                      : WriteFirmwareSlot(data.data(), static_cast<int>(data.size()), &config, "info");
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(GetFile(target), "the old file");
  EXPECT_EQ(std::memcmp(&before, &config, sizeof config), 0);
  // Names of both kinds are checked in every row, the information file included because the slot
  // write was given an info text.
  for (const char* leftover : {"Loader.tmp", "Loader.new", "RiZezu1.tmp", "RiZezu1.new", "RiZezu1.nfo"}) {
    EXPECT_FALSE(GetFile(leftover).has_value()) << leftover;
  }
}

INSTANTIATE_TEST_SUITE_P(Slots, DriveFills,
                         testing::Values(FullCase{"image_short_at_the_write", false, 40000},
                                         FullCase{"image_short_at_the_close", false, 3000},
                                         FullCase{"loader_short_at_the_write", true, 40000},
                                         FullCase{"loader_short_at_the_close", true, 3000}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
