// The runtime library's files on drive C:.
// Covers: names without regard to case (open, create over, remove, rename),
// CR LF in text mode and not in binary mode, the open modes, paths that
// would leave the folder, reading past the end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <algorithm>

#include "platform/files.h"
#include "tests/platform/board_fixture.h"

namespace {

// Checks the runtime library's file calls on drive C: against the host folder that backs it.
// WriteHost and ReadHost reach that folder directly in binary, while ReadAll goes through the
// library, so a test can compare both views of one file and see line end translation or name
// matching at work. FileModes and FileEscapes run one body each over a table of open modes and of
// refused paths. The last test uses no fixture, because it needs the library without a board.
class Files : public BoardTest {
 protected:
  void WriteHost(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the library opens the file.
    std::ofstream(HostPath(name), std::ios::binary) << bytes;
  }
  std::string ReadHost(const std::string& name) {
    std::ifstream in(HostPath(name), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    // A file that can't be opened also gives an empty string, so use HostNames where a missing
    // file must be told from an empty one.
    return content.str();
  }
  std::string ReadAll(const char* path, const char* mode) {
    rtl::File* file = rtl::fopen(path, mode);
    // A marker instead of an empty string, so a failed open can't pass for an empty file.
    if (file == nullptr) return "<no file>";
    std::string content;
    // Deliberately small: longer contents take several reads, so translation and position must
    // carry over from one call to the next.
    char buffer[7];
    std::size_t got = 0;
    while ((got = rtl::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    rtl::fclose(file);
    return content;
  }
  std::vector<std::string> HostNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
    // Directory iteration has no specified order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Files, names_match_without_regard_to_case) {
  rtl::File* file = rtl::fopen("C:\\RiZezu1.bin", "w+b");
  ASSERT_NE(file, nullptr);
  rtl::fwrite("MZ", 1, 2, file);
  rtl::fclose(file);
  EXPECT_EQ(ReadAll("C:\\RIZEZU1.BIN", "rb"), "MZ");
  // A path without a drive letter but with a leading backslash reaches the same file.
  EXPECT_EQ(ReadAll("\\rizezu1.BIN", "rb"), "MZ");
  // Creating under another case reuses the existing file.
  file = rtl::fopen("c:\\RIZEZU1.BIN", "wb");
  ASSERT_NE(file, nullptr);
  rtl::fputs("new", file);
  rtl::fclose(file);
  // One entry in its first spelling: opening under another case neither added a second file nor
  // renamed the existing one.
  EXPECT_EQ(HostNames(), std::vector<std::string>{"RiZezu1.bin"});
  EXPECT_EQ(ReadHost("RiZezu1.bin"), "new");
}

TEST_F(Files, remove_and_rename_match_without_regard_to_case) {
  WriteHost("Loader.tmp", "new loader");
  WriteHost("Loader.exe", "old loader");
  // Rename refuses an existing target, unlike POSIX rename, which replaces it. The target
  // therefore has to be removed before the same rename succeeds below.
  EXPECT_NE(rtl::rename("C:\\LOADER.TMP", "C:\\Loader.exe"), 0);  // the target exists
  EXPECT_EQ(rtl::remove("C:\\LOADER.EXE"), 0);
  EXPECT_NE(rtl::remove("C:\\LOADER.EXE"), 0);
  EXPECT_EQ(rtl::rename("C:\\loader.tmp", "C:\\Loader.exe"), 0);
  // The old name is matched in any case, but the new name is stored as spelled in the call.
  EXPECT_EQ(HostNames(), std::vector<std::string>{"Loader.exe"});
  EXPECT_EQ(ReadHost("Loader.exe"), "new loader");
}

TEST_F(Files, text_mode_writes_cr_lf_and_reads_it_back_as_lf) {
  rtl::File* file = rtl::fopen("C:\\LOADER.CFG", "w");
  ASSERT_NE(file, nullptr);
  rtl::fprintf(file, "fw1=%s\n", "C:\\RiZezu1.bin");
  rtl::fputs("FIRMWARE BOOTOK!\n", file);
  // Translation applies to fwrite as well: of these 8 bytes only the final LF gains a CR, and the
  // lone CR stays as it is in both directions.
  rtl::fwrite("lone\rcr\n", 1, 8, file);
  rtl::fclose(file);
  EXPECT_EQ(ReadHost("LOADER.CFG"), "fw1=C:\\RiZezu1.bin\r\nFIRMWARE BOOTOK!\r\nlone\rcr\r\n");
  EXPECT_EQ(ReadAll("C:\\LOADER.CFG", "r"), "fw1=C:\\RiZezu1.bin\nFIRMWARE BOOTOK!\nlone\rcr\n");
  // Binary reading shows the CR LF pairs exactly as they lie on the host.
  EXPECT_EQ(ReadAll("C:\\LOADER.CFG", "rb"), ReadHost("LOADER.CFG"));

  file = rtl::fopen("C:\\LOADER.CFG", "r");
  char line[256];
  ASSERT_NE(rtl::fgets(line, sizeof line, file), nullptr);
  EXPECT_STREQ(line, "fw1=C:\\RiZezu1.bin\n");
  ASSERT_NE(rtl::fgets(line, 9, file), nullptr);  // cut at size - 1
  EXPECT_STREQ(line, "FIRMWARE");
  rtl::fclose(file);
}

TEST_F(Files, binary_mode_keeps_bytes_and_seek_tell_report_the_length) {
  // The explicit length is needed because the third byte is zero; without it the string would end
  // after CR LF. The bytes are ones that text handling could change or stop at.
  const std::string bytes("\r\n\0\x1A\xFF", 5);
  rtl::File* file = rtl::fopen("C:\\IMG.BIN", "wb");
  ASSERT_EQ(rtl::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  rtl::fclose(file);
  EXPECT_EQ(ReadHost("IMG.BIN"), bytes);
  file = rtl::fopen("C:\\IMG.BIN", "rb");
  ASSERT_EQ(rtl::fseek(file, 0, rtl::kSeekEnd), 0);
  EXPECT_EQ(rtl::ftell(file), 5);
  ASSERT_EQ(rtl::fseek(file, 0, rtl::kSeekSet), 0);
  char buffer[8];
  // Asking for 8 bytes of a 5-byte file gives a short count, which sets the end-of-file state but
  // not the error state.
  EXPECT_EQ(rtl::fread(buffer, 1, sizeof buffer, file), 5u);
  EXPECT_NE(rtl::feof(file), 0);
  EXPECT_EQ(rtl::ferror(file), 0);
  EXPECT_EQ(rtl::fread(buffer, 1, sizeof buffer, file), 0u);
  rtl::fclose(file);
}

struct ModeCase {
  const char* name;
  const char* mode;
  const char* before;  // host content first, null = no file
  const char* written;
  const char* after;   // host content after; null = fopen fails
};
void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

// Each case gets a fresh drive folder from the fixture, so F.DAT exists beforehand only if the
// case writes it.
class FileModes : public Files, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FileModes, mode_decides_create_truncate_or_append) {
  const ModeCase& c = GetParam();
  if (c.before) WriteHost("F.DAT", c.before);
  rtl::File* file = rtl::fopen("C:\\F.DAT", c.mode);
  if (c.after == nullptr) {
    EXPECT_EQ(file, nullptr);
    return;
  }
  ASSERT_NE(file, nullptr);
  // Only an r mode without a plus refuses writing. For "rb" fputs must return -1 and leave "keep"
  // unchanged; the w and a modes must return 0.
  const bool readOnly = c.mode[0] == 'r' && std::strchr(c.mode, '+') == nullptr;
  if (*c.written) {
    EXPECT_EQ(rtl::fputs(c.written, file), readOnly ? -1 : 0);
  }
  // Close before looking from the host, since written data may still be buffered until then.
  rtl::fclose(file);
  EXPECT_EQ(ReadHost("F.DAT"), c.after);
}

// The same text shows the translation per mode: appending "+" and LF to "old" gives CR LF at the
// end under "a", but a bare LF under "ab".
INSTANTIATE_TEST_SUITE_P(
    Modes, FileModes,
    ::testing::Values(ModeCase{"read_missing_fails", "r", nullptr, "", nullptr},
                      ModeCase{"read_cannot_write", "rb", "keep", "x", "keep"},
                      ModeCase{"w_creates", "w", nullptr, "a\n", "a\r\n"},
                      ModeCase{"w_plus_truncates", "w+", "old content", "new", "new"},
                      ModeCase{"w_plus_b_truncates", "w+b", "old", "n\n", "n\n"},
                      ModeCase{"a_appends", "a", "old", "+\n", "old+\r\n"},
                      ModeCase{"ab_appends_binary", "ab", "old", "+\n", "old+\n"},
                      ModeCase{"unknown_mode_fails", "x", "old", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct EscapeCase {
  const char* name;
  // Tried for reading, writing and removing; all three must fail.
  const char* path;
};
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class FileEscapes : public Files, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(FileEscapes, paths_outside_the_drive_are_refused) {
  WriteHost("INSIDE.TXT", "secret");
  // Gives the drive a name that lies inside the folder but leads out of it, so checking the path
  // text alone would not be enough. The teardown's remove_all deletes the link, not what it points
  // to.
  std::filesystem::create_symlink("/etc", HostPath("ETC"));
  EXPECT_EQ(rtl::fopen(GetParam().path, "r"), nullptr);
  EXPECT_EQ(rtl::fopen(GetParam().path, "w"), nullptr);
  EXPECT_NE(rtl::remove(GetParam().path), 0);
  // Catches a refused path that was mapped onto the drive after all, such as D:\INSIDE.TXT being
  // taken for the file on C:.
  EXPECT_EQ(ReadHost("INSIDE.TXT"), "secret");
}

// In parent_after_name the first parent step only cancels INSIDE.TXT; the second one leaves the
// root. The last two paths name no file at all.
INSTANTIATE_TEST_SUITE_P(Paths, FileEscapes,
                         ::testing::Values(EscapeCase{"parent", "C:\\..\\escape.txt"},
                                           EscapeCase{"parent_after_name", "C:\\INSIDE.TXT\\..\\..\\x"},
                                           EscapeCase{"absolute_host_path", "/etc/passwd"},
                                           EscapeCase{"forward_slashes", "C:/etc/passwd"},
                                           EscapeCase{"other_drive", "D:\\INSIDE.TXT"},
                                           EscapeCase{"through_a_link", "C:\\ETC\\passwd"},
                                           EscapeCase{"the_link_itself", "C:\\ETC"},
                                           EscapeCase{"empty", ""},
                                           EscapeCase{"root_only", "C:\\"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses plain TEST so that no board is powered on; BoardTest's teardown destroys its board, so none
// remains from earlier tests.
TEST(FilesWithoutBoard, nothing_opens_without_a_drive) {
  EXPECT_EQ(rtl::fopen("C:\\LOADER.CFG", "w"), nullptr);
  EXPECT_EQ(rtl::fclose(nullptr), -1);
}

}  // namespace
