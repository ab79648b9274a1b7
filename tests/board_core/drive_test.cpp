// Drive C: name resolution on its host folder.
// Covers: case-insensitive matching, creation under the written name, the
// "C:" prefix forms, subfolders, and every way out of the folder refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "board/drive.h"

namespace {

// Builds a small folder tree for each test, asks a Drive to turn a DOS path into a host path, and
// compares the answer. The fixture's constructor lays out the tree and its destructor deletes it,
// so no case sees another's files. A table supplies the paths, and one body checks both outcomes:
// an exact host path or an empty result.
class DriveNames : public ::testing::Test {
 protected:
  DriveNames() {
    char pattern[] = "/tmp/mr417-drive-XXXXXX";
    // mkdtemp overwrites the X's in place, so the pattern must be a writable array and not a
    // string literal.
    folder_ = mkdtemp(pattern);
    std::ofstream(folder_ + "/RiZezu1.bin") << "x";
    std::filesystem::create_directory(folder_ + "/Sub");
    std::ofstream(folder_ + "/Sub/Inner.txt") << "y";
    // The link's own name matches exactly, so a refusal cannot come from a failed name match.
    std::filesystem::create_symlink("/etc/passwd", folder_ + "/LINK");
  }
  ~DriveNames() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

struct ResolveCase {
  const char* name;
  const char* dosPath;
  bool forCreate;
  const char* expected;  // relative to the folder; null = refused
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const ResolveCase& c, std::ostream* out) { *out << c.name; }

class DriveResolve : public DriveNames, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(DriveResolve, resolves_inside_the_folder_or_refuses) {
  const board::Drive drive(folder_);
  const auto resolved = drive.Resolve(GetParam().dosPath, GetParam().forCreate);
  if (GetParam().expected == nullptr) {
    // The message is evaluated only when the check fails, which is when resolved holds a value, so
    // an empty optional is not dereferenced.
    EXPECT_FALSE(resolved.has_value()) << *resolved;
  } else {
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(*resolved, folder_ + "/" + GetParam().expected);
  }
}

// Refused rows avoid a second reason to fail: "dot" and "other_drive" name a file that exists,
// while "dot_dot" and "wildcard" allow creation, so a missing file cannot explain the null.
INSTANTIATE_TEST_SUITE_P(
    Paths, DriveResolve,
    ::testing::Values(ResolveCase{"exact", "C:\\RiZezu1.bin", false, "RiZezu1.bin"},
                      ResolveCase{"upper_case", "C:\\RIZEZU1.BIN", false, "RiZezu1.bin"},
                      ResolveCase{"lower_drive_letter", "c:\\rizezu1.bin", false, "RiZezu1.bin"},
                      ResolveCase{"root_without_drive", "\\RIZEZU1.BIN", false, "RiZezu1.bin"},
                      ResolveCase{"relative", "rizezu1.bin", false, "RiZezu1.bin"},
                      ResolveCase{"create_reuses_other_case", "C:\\RIZEZU1.BIN", true, "RiZezu1.bin"},
                      ResolveCase{"create_new_keeps_written_case", "C:\\RiZezu2.bin", true, "RiZezu2.bin"},
                      ResolveCase{"missing_without_create", "C:\\RiZezu2.bin", false, nullptr},
                      ResolveCase{"subfolder", "C:\\SUB\\INNER.TXT", false, "Sub/Inner.txt"},
                      ResolveCase{"create_in_missing_folder", "C:\\NONE\\X.TXT", true, nullptr},
                      ResolveCase{"file_used_as_folder", "C:\\RiZezu1.bin\\X", true, nullptr},
                      ResolveCase{"dot_dot", "C:\\..\\x", true, nullptr},
                      ResolveCase{"dot_dot_in_subfolder", "C:\\Sub\\..\\..\\x", true, nullptr},
                      ResolveCase{"dot", "C:\\.\\RiZezu1.bin", false, nullptr},
                      ResolveCase{"other_drive", "A:\\RiZezu1.bin", false, nullptr},
                      ResolveCase{"host_absolute", "/etc/passwd", false, nullptr},
                      ResolveCase{"symbolic_link", "C:\\LINK", false, nullptr},
                      ResolveCase{"wildcard", "C:\\*.bin", true, nullptr},
                      ResolveCase{"double_separator", "C:\\\\RiZezu1.bin", false, nullptr},
                      ResolveCase{"trailing_separator", "C:\\Sub\\", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Drive, without_a_folder_nothing_resolves) {
  const board::Drive drive("");
  // Creation is allowed here, so X not existing is no reason for the refusal.
  EXPECT_FALSE(drive.Resolve("C:\\X", true).has_value());
}

}  // namespace
