// --timestamp: where a stamp goes in board text that arrives in pieces, and
// what the two kinds of stamp read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "host/screen_stamps.h"

namespace {

// Feeds board text to one stamper in the pieces it arrives in, joins what comes back and compares
// it with the whole expected output. The same stamper serves every piece of a case, so whether a
// line is already open must carry over from one Apply to the next. "par", "tial\r\n", "next" thus
// gives two stamps, not three.
struct StampCase {
  const char* name;
  std::vector<std::string> pieces;  // as the board's text arrives
  std::string shown;
};

class ScreenStampsTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(ScreenStampsTest, stamps_each_line_before_its_first_character) {
  host::ScreenStamps stamps(host::StampClock::kSession, std::chrono::steady_clock::now());
  std::string shown;
  // The stamp is passed in as fixed text, so the result does not depend on the clock.
  for (const std::string& piece : GetParam().pieces) shown += stamps.Apply(piece, "[S] ");
  EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, ScreenStampsTest,
    ::testing::Values(StampCase{"whole_lines", {"one\r\ntwo\r\n"}, "[S] one\r\n[S] two\r\n"},
                      StampCase{"a_line_in_pieces", {"par", "tial\r\n", "next"}, "[S] partial\r\n[S] next"},
                      StampCase{"prompt_then_echo", {"Choose ?", "2\r\n"}, "[S] Choose ?2\r\n"},
                      StampCase{"empty_line_and_nothing", {"\r\n", ""}, "[S] \r\n"},
                      StampCase{"no_stamp_until_a_line_starts", {"a\n"}, "[S] a\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScreenStamps, session_and_wall_stamps_read_as_documented) {
  EXPECT_EQ(host::SessionStamp(std::chrono::milliseconds(12345)), "[     12.345] ");
  EXPECT_EQ(host::SessionStamp(std::chrono::milliseconds(7)), "[      0.007] ");
  // The expected hour is in UTC; tzset makes the C library take up the new TZ before the stamp is
  // formed.
  setenv("TZ", "UTC", 1);
  tzset();
  const auto noon = std::chrono::system_clock::from_time_t(12 * 3600 + 3 * 60 + 7) + std::chrono::milliseconds(120);
  EXPECT_EQ(host::WallStamp(noon), "[12:03:07.120] ");
}

}  // namespace
