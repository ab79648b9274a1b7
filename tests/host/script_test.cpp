// Scripted sessions: the escapes of texts and keys, the script file grammar,
// and the runner's waits with their time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/script.h"

namespace {

using Kind = host::ScriptStep::Kind;

// An empty error selects the success branch of the test, so a row for a refusal must give its
// message.
struct EscapeCase {
  std::string name;
  std::string text;
  std::string expected;  // empty with error set: refused
  std::string error;
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class UnescapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(UnescapeTest, resolves_or_refuses) {
  const EscapeCase& c = GetParam();
  std::string error;
  // The result is tested before it is dereferenced, because a refusal yields no text, only the
  // message in error.
  const auto text = host::Unescape(c.text, &error);
  if (c.error.empty()) {
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(*text, c.expected);
  } else {
    EXPECT_FALSE(text);
    EXPECT_EQ(error, c.error);
  }
}

// Backslashes are doubled for the C++ compiler, so "\\e" reaches Unescape as two characters. The
// expected "\xE0" "b" is split in two literals because C++ would otherwise take the b as a further
// hex digit, while Unescape stops after two.
INSTANTIATE_TEST_SUITE_P(
    Escapes, UnescapeTest,
    ::testing::Values(EscapeCase{"named_escapes", "\\e\\r\\n\\t\\b\\\\\\\"", "\x1b\r\n\t\b\\\"", ""},
                      EscapeCase{"hex_byte", "a\\xE0b", "a\xE0" "b", ""},
                      EscapeCase{"hex_needs_two_digits", "\\xE", "", "\\x needs two hex digits"},
                      EscapeCase{"unknown_escape", "\\q", "", "unknown escape \\q"},
                      EscapeCase{"trailing_backslash", "ab\\", "", "a backslash ends the text"}),
    [](const auto& info) { return info.param.name; });

// Eight source lines give five steps: the comment, the blank line and the timeout line add none.
// The indented send with a CR before its newline must still yield just "1".
TEST(ScriptTest, file_grammar_with_timeouts_quotes_and_comments) {
  const std::string source =
      "# update the address\n"
      "expect Press ESC\n"
      "send \\e\n"
      "timeout 2.5\n"
      "expect \"Choose ?\"\n"
      "  send \"1\"\r\n"
      "\n"
      "goodbye\n";
  std::vector<host::ScriptStep> steps;
  // Both input and output: 10 applies to steps read before the script's own timeout line, 2.5 to
  // those after it, and 2.5 is what the caller finds here at the end.
  double timeout = 10;
  std::string error;
  ASSERT_TRUE(host::ParseScript(source, steps, &timeout, &error)) << error;
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].kind, Kind::kExpect);
  EXPECT_EQ(steps[0].text, "Press ESC");
  EXPECT_EQ(steps[0].timeoutSeconds, 10);
  EXPECT_EQ(steps[1].text, "\x1b");
  EXPECT_EQ(steps[2].text, "Choose ?");
  EXPECT_EQ(steps[2].timeoutSeconds, 2.5);
  EXPECT_EQ(steps[3].kind, Kind::kSend);
  EXPECT_EQ(steps[3].text, "1");
  EXPECT_EQ(steps[4].kind, Kind::kGoodbye);
  EXPECT_EQ(timeout, 2.5);
}

struct BadScript {
  std::string name;
  std::string source;
  std::string error;
};

void PrintTo(const BadScript& c, std::ostream* out) { *out << c.name; }

class BadScriptTest : public ::testing::TestWithParam<BadScript> {};

TEST_P(BadScriptTest, names_the_line) {
  std::vector<host::ScriptStep> steps;
  double timeout = 10;
  std::string error;
  EXPECT_FALSE(host::ParseScript(GetParam().source, steps, &timeout, &error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadScriptTest,
    ::testing::Values(BadScript{"unknown_command", "expect a\nwait 3\n", "line 2: unknown command 'wait'"},
                      BadScript{"timeout_not_a_number", "timeout soon\n", "line 1: timeout needs a positive number of seconds"},
                      BadScript{"send_without_text", "send\n", "line 1: send needs a text"},
                      BadScript{"bad_escape", "\nsend \\z\n", "line 2: unknown escape \\z"}),
    [](const auto& info) { return info.param.name; });

TEST(ScriptRunnerTest, waits_match_text_split_over_arrivals_then_send_then_time_out) {
  using Clock = host::ScriptRunner::Clock;
  // Each step is its kind, its text and its time-out in seconds.
  host::ScriptRunner runner({{Kind::kExpect, "Choose ?", 1},
                             {Kind::kSend, "x", 1},
                             {Kind::kGoodbye, "", 1},
                             {Kind::kExpect, "never", 1}});
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(runner.Advance(t0), "");
  runner.OnConsole("Menu\nCho");
  EXPECT_EQ(runner.Advance(t0), "");
  runner.OnConsole("ose ?");
  // One Advance runs as many steps as it can: the completed "Choose ?" ends the wait, "x" is
  // returned for sending, and the runner stops at the goodbye step.
  EXPECT_EQ(runner.Advance(t0), "x") << "the send right after the matched wait";
  runner.OnGoodbye();
  // The goodbye lets the runner go on to the last wait, which starts at t0; hence the deadline of
  // t0 plus one second below.
  EXPECT_EQ(runner.Advance(t0), "");
  EXPECT_EQ(runner.Status(), host::ScriptRunner::State::kRunning);
  runner.OnConsole("Choose ?");  // text before the wait began still counts, but is not "never"
  ASSERT_TRUE(runner.Deadline());
  EXPECT_EQ(*runner.Deadline(), t0 + std::chrono::seconds(1));
  // Reaching the deadline exactly already counts as timed out.
  runner.Advance(t0 + std::chrono::seconds(1));
  EXPECT_EQ(runner.Status(), host::ScriptRunner::State::kTimedOut);
  EXPECT_EQ(runner.FailedWait(), "\"never\"");
}

// No wait holds this script up, so a single Advance both returns the text and finishes it.
TEST(ScriptRunnerTest, ends_done_after_the_last_step) {
  host::ScriptRunner runner({{Kind::kSend, "\x1b", 1}});
  EXPECT_EQ(runner.Advance(host::ScriptRunner::Clock::now()), "\x1b");
  EXPECT_EQ(runner.Status(), host::ScriptRunner::State::kDone);
}

}  // namespace

namespace {

// A wait for one of several texts: whichever the board printed first wins,
// wherever it stands in the list; only the leading choices let the script go on.
TEST(ScriptRunnerTest, one_of_wait_records_the_first_printed_and_ends_the_script_on_a_later_choice) {
  using State = host::ScriptRunner::State;
  host::ScriptStep verdict{Kind::kExpectOneOf, "", 1};
  verdict.choices = {"done well", "broke", "Choose ?"};
  // Only the first choice, "done well", lets the script continue; the two after it end the script.
  verdict.goingOn = 1;
  const auto now = host::ScriptRunner::Clock::now();

  host::ScriptRunner good({verdict, {Kind::kSend, "X", 1}});
  good.OnConsole("noise done we");
  EXPECT_EQ(good.Advance(now), "");
  // This piece completes "done well" and brings "Choose ?" as well; the earlier one in the output
  // must win, or X would not be sent.
  good.OnConsole("ll\nChoose ?");
  EXPECT_EQ(good.Advance(now), "X") << "the good answer goes on";
  EXPECT_EQ(good.Status(), State::kDone);
  EXPECT_EQ(good.Chosen(), std::vector<std::string>{"done well"});

  host::ScriptRunner bad({verdict, {Kind::kSend, "X", 1}});
  // All three choices stand in this text, and "broke" comes first though it is second in the list.
  bad.OnConsole("it broke\nChoose ? done well");
  EXPECT_EQ(bad.Advance(now), "") << "a later choice ends the script before the send";
  // Ending on a later choice is also kDone, so only Chosen tells this outcome from the good one.
  EXPECT_EQ(bad.Status(), State::kDone);
  EXPECT_EQ(bad.Chosen(), std::vector<std::string>{"broke"});

  host::ScriptRunner silent({verdict});
  // The constructor is given no time, so the wait is timed from this first Advance; the next one,
  // a second later, runs it out.
  silent.Advance(now);
  silent.Advance(now + std::chrono::seconds(1));
  EXPECT_EQ(silent.Status(), State::kTimedOut);
  // The index counts from 0 and stays on the step that failed.
  EXPECT_EQ(silent.CurrentStep(), 0u);
  EXPECT_EQ(silent.FailedWait(), "one of \"done well\", \"broke\", \"Choose ?\"");
}

}  // namespace
