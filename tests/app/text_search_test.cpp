// Searching a firmware file for its build-date text through one 8 KB window.
// Cases: a short file (one window), the text across the first and across the
// second window boundary, the text ending exactly at the end of a file
// longer than a window (nothing after it), the text as the first bytes of
// the second read, more than 511 characters before the NUL, only a prefix of
// the text at the end, two occurrences, no occurrence, and a missing file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include "app/text_search.h"
#include "board/board.h"

namespace {

constexpr char kText[] = "FirmwareDate:";
constexpr int kLength = 13;
constexpr int kWindow = kTextSearchWindow;

struct FileCase {
  std::string name;
  std::size_t fileSize;                  // filler bytes 'x' up to this size
  std::size_t at;                        // where the payload is placed
  std::string payload;                   // may hold NUL bytes
  std::optional<std::string> expected;   // nullopt: nothing found
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

std::string Dated(const std::string& date) { return std::string(kText) + date + std::string(1, '\0'); }

class TextSearchTest : public testing::TestWithParam<FileCase> {
 protected:
  TextSearchTest() {
    // One folder per case and process: ctest runs cases side by side.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->name()) + "_" + std::to_string(getpid());
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = std::filesystem::path(testing::TempDir()) / ("text_search_" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    board::BoardConfig config;
    config.driveDir = dir_.string();
    board_ = std::make_unique<board::Board>(config);
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  ~TextSearchTest() override {
    board_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
  std::unique_ptr<board::Board> board_;
};

TEST_P(TextSearchTest, finds_first_occurrence_up_to_nul) {
  const FileCase& c = GetParam();
  std::string bytes(std::max(c.fileSize, c.at + c.payload.size()), 'x');
  bytes.replace(c.at, c.payload.size(), c.payload);
  Write("RIZEZU1.BIN", bytes);
  const char* found = FindTextInFileAt("C:\\RiZezu1.bin", kText);
  if (c.expected) {
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), *c.expected);
  } else {
    EXPECT_EQ(found, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TextSearchTest,
    testing::Values(
        FileCase{"short_file_one_window", 3000, 1000, Dated("Oct 27 2000"), "FirmwareDate:Oct 27 2000"},
        FileCase{"across_first_window_boundary", 20000, kWindow - 5, Dated("A"), "FirmwareDate:A"},
        FileCase{"across_second_window_boundary", 30000, 2 * kWindow - kLength - 6, Dated("B"), "FirmwareDate:B"},
        FileCase{"starts_the_second_read", 20000, kWindow, Dated("C"), "FirmwareDate:C"},
        FileCase{"ends_exactly_at_end_of_long_file", 0, 12000, kText, kText},
        FileCase{"ends_exactly_at_window_end", kWindow, kWindow - kLength, kText, kText},
        FileCase{"more_than_511_before_nul", 4000, 100, Dated(std::string(600, 'd')),
                 std::string(kText) + std::string(511 - kLength, 'd')},
        FileCase{"first_of_two_occurrences", 20000, 9000,
                 Dated("first") + std::string(50, 'y') + Dated("second"), "FirmwareDate:first"},
        FileCase{"only_a_prefix_at_end", 0, 10000, "FirmwareDat", std::nullopt},
        FileCase{"no_occurrence", 25000, 0, "", std::nullopt},
        FileCase{"empty_file", 0, 0, "", std::nullopt}),
    testing::PrintToStringParamName());

TEST_F(TextSearchTest, missing_file_finds_nothing) {
  EXPECT_EQ(FindTextInFileAt("C:\\RiZezu2.bin", kText), nullptr);
}

}  // namespace
