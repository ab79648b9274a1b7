// The console on the board's screen and keyboard.
// Covers: formatted output reaching the screen, key input with and without
// echo, kbhit, and line input: CR, LF and CR LF endings, backspace editing,
// a line longer than the buffer (cut, never overrun), the end of input.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/console.h"
#include "tests/platform/board_fixture.h"

namespace {

// Drives the runtime library's console calls on a powered board: tests push keystrokes into the
// keyboard and compare what the display captured. The fixture starts capturing once the board is
// up, so expected text begins with the test's own output. ConsoleLines runs one body over a table
// of typed inputs and closes the keyboard after pushing, so reading past the typed text meets the
// end of input.
class Console : public BoardTest {
 protected:
  void SetUp() override {
    // Must come first: Board() dereferences board_, which stays null until the base SetUp powers
    // on.
    BoardTest::SetUp();
    Board().Display().StartCapture();
    Board().Display().SetSink([](std::string_view) {});  // keep test output clean
  }
};

TEST_F(Console, formatted_output_goes_to_the_screen) {
  EXPECT_EQ(SelectConsoleOutput(kConsoleBoard), 0);
  // The result counts the expanded text: 25 characters up to the equals sign, 6 digits, the h and
  // the line feed make 33.
  EXPECT_EQ(rtl::printf("ETS  reports: ExtMemBase=%xh\n", 0x100000u), 33);
  // Unlike the standard puts, this one adds no line end; the expected text runs straight on to the
  // exclamation mark.
  rtl::puts("no line end");
  rtl::putch('!');
  // Long enough that a cut in a small formatting buffer would show in the comparison.
  const std::string longText(2000, 'a');
  rtl::printf("%s", longText.c_str());
  EXPECT_EQ(Board().Display().Captured(), "ETS  reports: ExtMemBase=100000h\nno line end!" + longText);
}

TEST_F(Console, keys_with_and_without_echo) {
  EXPECT_EQ(rtl::kbhit(), 0);
  Board().Keys().Push("ab");
  EXPECT_NE(rtl::kbhit(), 0);
  EXPECT_EQ(rtl::getch(), 'a');
  EXPECT_EQ(rtl::getche(), 'b');
  // Both keys were consumed, but only the one read by getche was echoed.
  EXPECT_EQ(Board().Display().Captured(), "b");
  Board().Keys().Close();
  EXPECT_EQ(rtl::getch(), -1);
}

struct LineCase {
  const char* name;
  const char* typed;
  // Passed to gets as the space including the terminator; must not exceed the 16 bytes of the
  // test's buffer.
  int size;
  const char* firstLine;   // null: gets returns null
  const char* secondLine;  // what a following gets returns (null when input ended)
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class ConsoleLines : public Console, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ConsoleLines, line_input_stays_in_its_buffer) {
  const LineCase& c = GetParam();
  Board().Keys().Push(c.typed);
  Board().Keys().Close();
  char buffer[16];
  // The filler makes a write past the given size visible: with size 5, bytes 5 to 15 must still be
  // Z afterwards.
  std::memset(buffer, 'Z', sizeof buffer);
  const char* got = rtl::gets(buffer, c.size);
  if (c.firstLine == nullptr) {
    EXPECT_EQ(got, nullptr);
    return;
  }
  ASSERT_EQ(got, buffer);
  EXPECT_STREQ(buffer, c.firstLine);
  for (int index = c.size; index < static_cast<int>(sizeof buffer); ++index) EXPECT_EQ(buffer[index], 'Z');
  // Shows what the first read left behind: a CR LF pair must not yield an extra empty line, and
  // the rest of a cut line must not come back as the next one.
  const char* second = rtl::gets(buffer, c.size);
  if (c.secondLine == nullptr) {
    EXPECT_EQ(second, nullptr);
  } else {
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(buffer, c.secondLine);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLines,
    ::testing::Values(LineCase{"lf_ends_a_line", "192.168.0.1\nnext\n", 16, "192.168.0.1", "next"},
                      LineCase{"cr_lf_is_one_line_end", "abc\r\ndef\r\n", 16, "abc", "def"},
                      LineCase{"lone_cr_ends_a_line", "abc\rdef\n", 16, "abc", "def"},
                      LineCase{"empty_line", "\nx\n", 16, "", "x"},
                      LineCase{"longer_than_buffer_is_cut", "0123456789\n", 5, "0123", nullptr},
                      LineCase{"size_one_holds_only_the_terminator", "abc\n", 1, "", nullptr},
                      LineCase{"backspace_rubs_out", "ab\bc\n", 16, "ac", nullptr},
                      LineCase{"backspace_at_start_is_ignored", "\bx\n", 16, "x", nullptr},
                      LineCase{"input_ends_inside_a_line", "tail", 16, "tail", nullptr},
                      LineCase{"no_input_at_all", "", 16, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, line_input_echoes_what_it_keeps) {
  Board().Keys().Push("abcdefgh\n");
  char buffer[4];
  rtl::gets(buffer, sizeof buffer);
  // Four bytes hold three characters and the terminator, so d to h are neither kept nor echoed,
  // while the line end still is.
  EXPECT_EQ(Board().Display().Captured(), "abc\n");
}

}  // namespace
