// Whole-file replacement on drive C: and the start's completion of one that a
// power cut interrupted, for every file replaced this way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "drive_fixture.h"
#include "platform/files.h"
#include "storage/file_replace.h"

namespace {

// The host name of a "C:\NAME" path.
std::string Name(const char* dosPath) { return std::string(dosPath + 3); }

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
                    LeftCase{"ready_beside_old_takes_its_place", true, true, false, "new"},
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
