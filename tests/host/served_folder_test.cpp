// The served folder: which names the board may ask for, and what it gets.
// Boundary cases of the name table: case differences, the trailing CR of a
// typed line, every way out of the folder (.., absolute, drive letters,
// separators of either kind, links out and in, the folder itself swapped for
// a link), things that are no regular file (folder, FIFO, dangling link),
// and names that match nothing. Sizes: exactly what the board takes, one
// byte more, and files announced far larger or growing while read, which
// must be refused having read nothing or no more than the limit. An update
// serves its one file and that file's information text, nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/os/served_directory.h"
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
        NameCase{"link_inside_the_folder", "SAME.BIN", false, "link"},
        NameCase{"dot_dot", "..", false, "folder"},
        NameCase{"dot", ".", false, "folder"},
        NameCase{"absolute", "/etc/passwd", false, "path"},
        NameCase{"drive_and_backslash", "C:\\x", false, "path"},
        NameCase{"drive_letter_only", "C:FW.BIN", false, "drive"},
        NameCase{"climbs_out_through_separators", "a/../../x", false, "path"},
        NameCase{"backslash_climb", "..\\outside\\secret.bin", false, "path"},
        NameCase{"into_a_subfolder", "sub/inner.bin", false, "path"},
        NameCase{"absolute_link_out", "out.bin", false, "link"},
        NameCase{"relative_link_out", "RELOUT.BIN", false, "link"},
        NameCase{"link_to_an_outside_folder", "outdir", false, "link"},
        NameCase{"folder", "sub", false, "folder"},
        NameCase{"fifo", "pipe.bin", false, "not a regular file"},
        NameCase{"dangling_link", "dangling.bin", false, "link"},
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

// The folder is the one opened at start: swapped for a link to elsewhere
// later, requests still name entries of the folder that was opened.
TEST_F(FolderTest, folder_swapped_for_a_link_still_serves_the_folder_opened) {
  WriteText(outside_ / "FW.BIN", kSecret);
  const host::ServedFolder folder(served_);
  fs::rename(served_, root_ / "served.old");
  fs::create_directory_symlink(outside_, served_);
  std::string why;
  const std::optional<Bytes> bytes = folder.ReadFile("fw.bin", &why);
  ASSERT_TRUE(bytes) << why;
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), kFirmware);
  EXPECT_FALSE(folder.ReadFile("secret.bin", &why));
  EXPECT_NE(why.find("not in the served folder"), std::string::npos) << why;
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

// --- Sizes ---

// Sparse files: their size costs no disk space, only reading them costs time.
struct SizeCase {
  std::string name;
  std::uintmax_t size;
  bool served;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class FileSizeTest : public FolderTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(FileSizeTest, files_above_what_the_board_takes_are_refused) {
  const SizeCase& c = GetParam();
  WriteText(served_ / "big.bin", "");
  fs::resize_file(served_ / "big.bin", c.size);
  const host::ServedFolder folder(served_);
  std::string why;
  const std::optional<Bytes> bytes = folder.ReadFile("BIG.BIN", &why);
  EXPECT_EQ(bytes.has_value(), c.served) << why;
  if (bytes) {
    EXPECT_EQ(bytes->size(), c.size);
  } else {
    EXPECT_NE(why.find("at most " + std::to_string(host::ServedFolder::kMaxFile)), std::string::npos) << why;
  }
  // The generated information needs the whole file: the same limit holds.
  EXPECT_EQ(folder.InfoText("big.bin", &why).has_value(), c.served) << why;
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileSizeTest,
                         ::testing::Values(SizeCase{"exactly_the_limit", host::ServedFolder::kMaxFile, true},
                                           SizeCase{"one_byte_more", host::ServedFolder::kMaxFile + 1, false},
                                           SizeCase{"beyond_a_32_bit_length", std::uintmax_t{1} << 32, false}),
                         ::testing::PrintToStringParamName());

// A folder played by the test: each file announces a size and holds as many
// bytes as it is given, and every byte read is counted.
class CountingDirectory : public host::os::ServedDirectory {
 public:
  struct Entry {
    std::uint64_t announced;
    std::uint64_t holds;
  };
  std::map<std::string, Entry> entries;
  std::shared_ptr<std::uint64_t> bytesRead = std::make_shared<std::uint64_t>(0);

  bool List(std::vector<std::string>* names, std::string*) const override {
    names->clear();
    for (const auto& [name, entry] : entries) names->push_back(name);
    return true;
  }
  std::unique_ptr<host::os::ServedFile> Open(const std::string& name, std::string* why) const override {
    const auto it = entries.find(name);
    if (it == entries.end()) {
      *why = "cannot be opened";
      return nullptr;
    }
    return std::make_unique<File>(it->second, bytesRead);
  }

 private:
  class File : public host::os::ServedFile {
   public:
    File(Entry entry, std::shared_ptr<std::uint64_t> read) : entry_(entry), read_(std::move(read)) {}
    [[nodiscard]] std::uint64_t Size() const override { return entry_.announced; }
    long Read(std::uint8_t* into, std::size_t size, std::string*) override {
      const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(size, entry_.holds - at_));
      std::fill(into, into + got, static_cast<std::uint8_t>('t'));
      at_ += got;
      *read_ += got;
      return static_cast<long>(got);
    }

   private:
    Entry entry_;
    std::shared_ptr<std::uint64_t> read_;
    std::uint64_t at_ = 0;
  };
};

struct ReadCase {
  std::string name;
  bool info;                 // an information request, else a file request
  std::uint64_t announced;   // of the file read: the image, or its .nfo
  std::uint64_t holds;
  std::string why;           // a word of the refusal
  std::uint64_t mostRead;    // bytes that may be read before the refusal
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class BoundedReadTest : public ::testing::TestWithParam<ReadCase> {};

constexpr std::uint64_t kTwoGiB = std::uint64_t{1} << 31;

TEST_P(BoundedReadTest, refused_before_or_while_reading_never_read_past_the_limit) {
  const ReadCase& c = GetParam();
  auto directory = std::make_shared<CountingDirectory>();
  const std::uint64_t image = c.info ? 10 : c.announced;
  directory->entries["fw.bin"] = {image, c.info ? image : c.holds};
  if (c.info) directory->entries["fw.bin.nfo"] = {c.announced, c.holds};
  const auto bytesRead = directory->bytesRead;
  const host::ServedFolder folder("/played", directory);
  std::string why;
  const bool served =
      c.info ? folder.InfoText("FW.BIN", &why).has_value() : folder.ReadFile("FW.BIN", &why).has_value();
  EXPECT_FALSE(served);
  EXPECT_NE(why.find(c.why), std::string::npos) << why;
  EXPECT_LE(*bytesRead, c.mostRead);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, BoundedReadTest,
    ::testing::Values(
        ReadCase{"image_announced_at_two_gib", false, kTwoGiB, kTwoGiB, "at most 2097152", 0},
        ReadCase{"image_one_byte_over", false, host::ServedFolder::kMaxFile + 1, host::ServedFolder::kMaxFile + 1,
                 "at most 2097152", 0},
        ReadCase{"information_text_announced_at_two_gib", true, kTwoGiB, kTwoGiB, "at most 65536", 0},
        ReadCase{"image_that_grows_while_read", false, 10, kTwoGiB, "grew", host::ServedFolder::kMaxFile + 1},
        ReadCase{"information_text_that_grows_while_read", true, 10, kTwoGiB, "grew",
                 host::ServedFolder::kMaxInfoText + 1}),
    ::testing::PrintToStringParamName());

// --- An update's file only ---

struct OnlyCase {
  std::string name;
  bool info;
  std::string requested;
  bool served;
};
void PrintTo(const OnlyCase& c, std::ostream* out) { *out << c.name; }

class ServeOnlyTest : public FolderTest, public ::testing::WithParamInterface<OnlyCase> {};

TEST_P(ServeOnlyTest, an_update_serves_its_file_and_its_information_only) {
  const OnlyCase& c = GetParam();
  WriteText(served_ / "fw.bin.nfo", "release notes");
  WriteText(served_ / "OTHER.BIN", "another image");
  WriteText(served_ / ".netrc", "machine board login technician password x");
  host::ServedFolder folder(served_);
  folder.ServeOnly("FW.BIN");
  std::string why;
  const bool served = c.info ? folder.InfoText(c.requested, &why).has_value()
                             : folder.ReadFile(c.requested, &why).has_value();
  EXPECT_EQ(served, c.served) << why;
  if (!c.served && why.find("not in the served folder") == std::string::npos) {
    EXPECT_NE(why.find("an update serves only \"FW.BIN\""), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Only, ServeOnlyTest,
    ::testing::Values(OnlyCase{"the_image", false, "FW.BIN", true},
                      OnlyCase{"the_image_typed_in_other_case", false, "fw.bin\r", true},
                      OnlyCase{"its_information_text", true, "fw.bin", true},
                      OnlyCase{"another_image", false, "OTHER.BIN", false},
                      OnlyCase{"information_of_another_image", true, "other.bin", false},
                      OnlyCase{"the_information_file_as_a_file", false, "fw.bin.nfo", false},
                      OnlyCase{"a_dot_file", false, ".netrc", false},
                      OnlyCase{"a_missing_file", false, "none.bin", false}),
    ::testing::PrintToStringParamName());

// A twin that differs in case only is another file, not the update's.
TEST_F(FolderTest, update_file_twin_in_other_case_is_not_served) {
  WriteText(served_ / "fw.bin", "lower-case twin");
  host::ServedFolder folder(served_);
  folder.ServeOnly("FW.BIN");
  std::string why;
  EXPECT_TRUE(folder.ReadFile("FW.BIN", &why)) << why;
  EXPECT_FALSE(folder.ReadFile("fw.bin", &why));
  EXPECT_NE(why.find("an update serves only"), std::string::npos) << why;
}

}  // namespace
