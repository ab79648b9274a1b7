// The served folder: which names the board may ask for, and what it gets.
// Boundary cases of the name table: case differences, the trailing CR of a
// typed line, every way out of the folder (.., absolute, drive letters,
// separators of either kind, links out, a link swapped in), things that are
// no regular file (folder, FIFO, dangling link), and names that match nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/served_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string kFirmware = std::string("MZ..FirmwareDate: 2024-05-06 build 17") + '\0' + "tail";
const std::string kSecret = "outside the folder";

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A served folder beside an outside folder, each made fresh per test.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-served-XXXXXX";
    root_ = mkdtemp(pattern);
    served_ = root_ / "served";
    outside_ = root_ / "outside";
    fs::create_directory(served_);
    fs::create_directory(outside_);
    WriteText(served_ / "FW.BIN", kFirmware);
    WriteText(outside_ / "secret.bin", kSecret);
    fs::create_directory(served_ / "sub");
    WriteText(served_ / "sub" / "inner.bin", kSecret);
    fs::create_symlink(outside_ / "secret.bin", served_ / "out.bin");
    fs::create_symlink("../outside/secret.bin", served_ / "relout.bin");
    fs::create_symlink(outside_, served_ / "outdir");
    fs::create_symlink("FW.BIN", served_ / "same.bin");
    fs::create_symlink("nowhere.bin", served_ / "dangling.bin");
    ASSERT_EQ(mkfifo((served_ / "pipe.bin").c_str(), 0600), 0);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, served_, outside_;
};

struct NameCase {
  std::string name;
  std::string requested;
  bool served;
  std::string contentOrWhy;  // the file's text, or a word of the refusal
};
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class ServedNameTest : public FolderTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ServedNameTest, serves_only_files_of_the_folder) {
  const NameCase& c = GetParam();
  const host::ServedFolder folder(served_);
  std::string why;
  const std::optional<Bytes> bytes = folder.ReadFile(c.requested, &why);
  if (c.served) {
    ASSERT_TRUE(bytes) << why;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.contentOrWhy);
  } else {
    ASSERT_FALSE(bytes);
    EXPECT_NE(why.find(c.contentOrWhy), std::string::npos) << why;
    // The refusal names what was asked for, never the outside file's contents.
    EXPECT_EQ(why.find(kSecret), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, ServedNameTest,
    ::testing::Values(
        NameCase{"exact", "FW.BIN", true, kFirmware},
        NameCase{"lower_case", "fw.bin", true, kFirmware},
        NameCase{"mixed_case_and_trailing_cr", "Fw.Bin\r", true, kFirmware},
        NameCase{"link_inside_the_folder", "SAME.BIN", true, kFirmware},
        NameCase{"dot_dot", "..", false, "folder"},
        NameCase{"dot", ".", false, "folder"},
        NameCase{"absolute", "/etc/passwd", false, "path"},
        NameCase{"drive_and_backslash", "C:\\x", false, "path"},
        NameCase{"drive_letter_only", "C:FW.BIN", false, "drive"},
        NameCase{"climbs_out_through_separators", "a/../../x", false, "path"},
        NameCase{"backslash_climb", "..\\outside\\secret.bin", false, "path"},
        NameCase{"into_a_subfolder", "sub/inner.bin", false, "path"},
        NameCase{"absolute_link_out", "out.bin", false, "outside"},
        NameCase{"relative_link_out", "RELOUT.BIN", false, "outside"},
        NameCase{"link_to_an_outside_folder", "outdir", false, "outside"},
        NameCase{"folder", "sub", false, "folder"},
        NameCase{"fifo", "pipe.bin", false, "not a regular file"},
        NameCase{"dangling_link", "dangling.bin", false, "cannot be followed"},
        NameCase{"missing", "missing.bin", false, "not in the served folder"},
        NameCase{"empty", "", false, "without a name"},
        NameCase{"only_cr", "\r", false, "without a name"},
        NameCase{"control_character", std::string("FW.BIN\0x", 8), false, "control character"}),
    ::testing::PrintToStringParamName());

TEST_F(FolderTest, exact_spelling_wins_and_case_only_twins_are_refused) {
  WriteText(served_ / "fw.bin", "lower");
  const host::ServedFolder folder(served_);
  std::string why;
  const std::optional<Bytes> exact = folder.ReadFile("fw.bin", &why);
  ASSERT_TRUE(exact) << why;
  EXPECT_EQ(std::string(exact->begin(), exact->end()), "lower");
  EXPECT_FALSE(folder.ReadFile("Fw.bin", &why));
  EXPECT_NE(why.find("differ only in case"), std::string::npos) << why;
}

TEST_F(FolderTest, relative_folder_is_resolved_once) {
  const fs::path before = fs::current_path();
  fs::current_path(served_);
  const host::ServedFolder folder;  // the current folder
  fs::current_path(outside_);       // a later change of folder does not move it
  std::string why;
  const std::optional<Bytes> bytes = folder.ReadFile("fw.bin", &why);
  fs::current_path(before);
  ASSERT_TRUE(bytes) << why;
  EXPECT_EQ(folder.Folder(), fs::canonical(served_));
}

// --- Information texts ---

TEST_F(FolderTest, info_file_beside_the_name_is_sent_as_it_is) {
  WriteText(served_ / "fw.bin.NFO", "Release 4.2\r\nnotes\r\n");
  const host::ServedFolder folder(served_);
  std::string why;
  const auto text = folder.InfoText("FW.BIN\r", &why);
  ASSERT_TRUE(text) << why;
  EXPECT_EQ(*text, "Release 4.2\r\nnotes\r\n");
}

TEST_F(FolderTest, info_file_named_like_the_boards_own_pairs_is_found) {
  WriteText(served_ / "fw.nfo", "paired by stem");
  const host::ServedFolder folder(served_);
  std::string why;
  const auto text = folder.InfoText("fw.bin", &why);
  ASSERT_TRUE(text) << why;
  EXPECT_EQ(*text, "paired by stem");
}

TEST_F(FolderTest, info_of_exactly_the_limit_is_sent_one_byte_more_is_refused) {
  const host::ServedFolder folder(served_);
  std::string why;
  WriteText(served_ / "FW.BIN.nfo", std::string(host::ServedFolder::kMaxInfoText, 'i'));
  const auto whole = folder.InfoText("fw.bin", &why);
  ASSERT_TRUE(whole) << why;
  EXPECT_EQ(whole->size(), host::ServedFolder::kMaxInfoText);

  WriteText(served_ / "FW.BIN.nfo", std::string(host::ServedFolder::kMaxInfoText + 1, 'i'));
  EXPECT_FALSE(folder.InfoText("fw.bin", &why));
  EXPECT_NE(why.find("65536"), std::string::npos) << why;
}

TEST_F(FolderTest, info_file_that_leads_outside_is_refused_not_replaced) {
  fs::create_symlink(outside_ / "secret.bin", served_ / "FW.BIN.nfo");
  const host::ServedFolder folder(served_);
  std::string why;
  EXPECT_FALSE(folder.InfoText("fw.bin", &why));
  EXPECT_NE(why.find("outside"), std::string::npos) << why;
}

TEST_F(FolderTest, info_for_a_name_that_cannot_be_served_is_refused) {
  const host::ServedFolder folder(served_);
  std::string why;
  EXPECT_FALSE(folder.InfoText("../outside/secret.bin", &why));
  EXPECT_FALSE(folder.InfoText("missing.bin", &why));
  EXPECT_NE(why.find("not in the served folder"), std::string::npos) << why;
}

// CRC-16/CCITT-FALSE check value: "123456789" -> 0x29B1. An image that ends
// with that trailer checks; the CRC shown is the one the trailer should hold.
TEST_F(FolderTest, generated_info_names_size_crc_and_build_date) {
  WriteText(served_ / "image.bin", std::string("123456789") + "\x29\xB1");
  const std::string dated = "xxFirmwareDate: 2023-11-30" + std::string(1, '\0') + "junk";
  WriteText(served_ / "dated.bin", dated);
  const host::ServedFolder folder(served_);
  std::string why;

  const auto image = folder.InfoText("IMAGE.BIN", &why);
  ASSERT_TRUE(image) << why;
  EXPECT_NE(image->find("image.bin"), std::string::npos) << *image;
  EXPECT_NE(image->find("11 bytes"), std::string::npos) << *image;
  EXPECT_NE(image->find("CRC-16: 29B1 (matches the trailer)"), std::string::npos) << *image;
  EXPECT_NE(image->find("FirmwareDate: none"), std::string::npos) << *image;

  const auto date = folder.InfoText("dated.bin", &why);
  ASSERT_TRUE(date) << why;
  EXPECT_NE(date->find("FirmwareDate: 2023-11-30\n"), std::string::npos) << *date;
  EXPECT_EQ(date->find("junk"), std::string::npos) << *date;
  EXPECT_NE(date->find("no match"), std::string::npos) << *date;
  EXPECT_LE(date->size(), host::ServedFolder::kMaxInfoText);
}

}  // namespace
