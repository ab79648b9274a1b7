// Whole-file replacement on drive C: and the start's completion of one that a
// power cut or a failed rename interrupted, for every file replaced this way.
// Cases: each combination of the own name, a ready copy and a partial one at
// the start; a last rename that fails after the old file was removed; a ready
// copy that neither the start nor the next replacement can put in place.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "drive_fixture.h"
#include "platform/files.h"
#include "storage/file_replace.h"

namespace {

// The host name of a "C:\NAME" path.
std::string Name(const char* dosPath) { return std::string(dosPath + 3); }
// The same name with every letter's case turned round.
std::string OtherCase(std::string name) {
  for (char& c : name) {
    const auto letter = static_cast<unsigned char>(c);
    c = static_cast<char>(std::isupper(letter) ? std::tolower(letter) : std::toupper(letter));
  }
  return name;
}

struct LeftCase {
  std::string name;
  bool oldThere;      // the file's own name still held the old bytes
  bool readyThere;    // the whole new file under the ready name
  bool writingThere;  // a possibly partial new file under the writing name
  const char* expected;  // what the file's own name holds after the start; null: nothing
};
void PrintTo(const LeftCase& c, std::ostream* os) { *os << c.name; }

class StartCompletes : public DriveFixture, public testing::WithParamInterface<LeftCase> {};

TEST_P(StartCompletes, every_replaced_file_to_old_or_new) {
  const LeftCase& c = GetParam();
  for (const ReplacedFile& file : kReplacedFiles) {
    if (c.oldThere) PutFile(Name(file.path), "old");
    if (c.readyThere) PutFile(Name(file.ready), "new");
    if (c.writingThere) PutFile(Name(file.writing), "ne");
  }
  CompleteInterruptedReplacements();
  for (const ReplacedFile& file : kReplacedFiles) {
    SCOPED_TRACE(file.path);
    if (c.expected == nullptr) {
      EXPECT_FALSE(GetFile(Name(file.path)).has_value());
    } else {
      EXPECT_EQ(GetFile(Name(file.path)), c.expected);
    }
    EXPECT_FALSE(GetFile(Name(file.ready)).has_value());
    EXPECT_FALSE(GetFile(Name(file.writing)).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    FileReplace, StartCompletes,
    testing::Values(LeftCase{"nothing_left_keeps_old", true, false, false, "old"},
                    LeftCase{"partial_writing_file_dropped", true, false, true, "old"},
                    LeftCase{"partial_first_file_dropped", false, false, true, nullptr},
                    // The old file was not removed yet (power cut), or the name was written
                    // anew after a failed last rename (the firmware's line in LOADER.CFG):
                    // either way the file under the name is not older than any success reported.
                    LeftCase{"ready_beside_a_whole_file_is_dropped", true, true, false, "old"},
                    LeftCase{"ready_after_old_removed_renamed", false, true, false, "new"},
                    LeftCase{"ready_and_a_later_partial_one", false, true, true, "new"}),
    [](const auto& info) { return info.param.name; });

class Replace : public DriveFixture {};

TEST_F(Replace, short_write_keeps_old_and_leaves_no_temporary_file) {
  PutFile("config.dat", "old");
  rtl::File* file = BeginReplace(kNetConfigFile, "w+b");
  ASSERT_NE(file, nullptr);
  rtl::fwrite("new", 1, 3, file);
  EXPECT_EQ(FinishReplace(kNetConfigFile, file, false), 0);
  EXPECT_EQ(GetFile("config.dat"), "old");
  EXPECT_FALSE(GetFile("config.tmp").has_value());
  EXPECT_FALSE(GetFile("config.new").has_value());
}

// Two host entries that differ only in case: the drive removes the one spelt
// as asked, then finds the other in the way of the last rename. The own name
// is missing until the next start, so the replacement is no success; the new
// bytes wait under the ready name and the start puts them in place.
TEST_F(Replace, last_rename_failing_after_the_remove_is_reported_and_finished_at_start) {
  for (const ReplacedFile& file : kReplacedFiles) {
    SCOPED_TRACE(file.path);
    PutFile(Name(file.path), "old");
    const std::filesystem::path obstacle = Host(OtherCase(Name(file.path)));
    std::filesystem::create_directory(obstacle);
    rtl::File* stream = BeginReplace(file, "w+b");
    ASSERT_NE(stream, nullptr);
    rtl::fwrite("new", 1, 3, stream);
    EXPECT_EQ(FinishReplace(file, stream, true), 0);
    EXPECT_FALSE(GetFile(Name(file.path)).has_value());
    EXPECT_EQ(GetFile(Name(file.ready)), "new");

    std::filesystem::remove(obstacle);
    CompleteInterruptedReplacements();
    EXPECT_EQ(GetFile(Name(file.path)), "new");
    EXPECT_FALSE(GetFile(Name(file.ready)).has_value());
  }
}

// The name is held by a folder, so neither the start nor the next
// replacement can rename the ready copy into place; that copy is all that is
// left of the file and survives both, until the name is free again.
TEST_F(Replace, ready_copy_that_cannot_take_its_name_is_kept) {
  PutFile("config.new", "whole");
  std::filesystem::create_directory(Host("config.dat"));
  CompleteInterruptedReplacements();
  EXPECT_EQ(GetFile("config.new"), "whole");

  EXPECT_EQ(BeginReplace(kNetConfigFile, "w+b"), nullptr) << "its failure would lose the copy";
  EXPECT_EQ(GetFile("config.new"), "whole");

  std::filesystem::remove(Host("config.dat"));
  CompleteInterruptedReplacements();
  EXPECT_EQ(GetFile("config.dat"), "whole");
}

TEST_F(Replace, name_held_by_a_folder_replaces_nothing) {
  std::filesystem::create_directory(Host("config.dat"));
  rtl::File* file = BeginReplace(kNetConfigFile, "w+b");
  ASSERT_NE(file, nullptr);
  rtl::fwrite("new", 1, 3, file);
  EXPECT_EQ(FinishReplace(kNetConfigFile, file, true), 0);
  EXPECT_TRUE(std::filesystem::is_directory(Host("config.dat")));
  EXPECT_FALSE(GetFile("config.tmp").has_value());
  EXPECT_FALSE(GetFile("config.new").has_value());
}

}  // namespace
