// What the technician types: keys for the board, Ctrl-A commands for the tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/key_input.h"

namespace {

using Command = host::KeyInput::Command;

struct TypedCase {
  std::string name;
  host::EnterKey enter;
  // Each element becomes one Feed call, so a case can cut a command in two between reads.
  std::vector<std::string> reads;  // keyboard reads, in order
  std::string keys;
  std::vector<Command> commands;
};

// Makes GoogleTest name the case in a failure rather than dump the struct's bytes.
void PrintTo(const TypedCase& c, std::ostream* out) { *out << c.name; }

class KeyInputTest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(KeyInputTest, splits_keys_and_commands) {
  const TypedCase& c = GetParam();
  // One KeyInput serves all reads of a case, because a Ctrl-A that ends one read must still apply
  // to the first key of the next.
  host::KeyInput input(c.enter);
  std::string keys;
  std::vector<Command> commands;
  for (const std::string& read : c.reads) {
    const auto typed = input.Feed(read);
    // Keys and commands are gathered separately, so their order relative to each other is not
    // checked.
    keys += typed.keys;
    commands.insert(commands.end(), typed.commands.begin(), typed.commands.end());
  }
  EXPECT_EQ(keys, c.keys);
  EXPECT_EQ(commands, c.commands);
}

// After Ctrl-A (\x01) the next key is consumed whether it is known or not: in "\x01zq" the z
// vanishes and q is an ordinary key, not a quit. Ctrl-A twice yields a single \x01. Strings are
// split after some hex escapes because a following b or c would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyInputTest,
    ::testing::Values(
        TypedCase{"plain_keys_and_escape_pass", host::EnterKey::kCrLf, {"a\x1b" "b"}, "a\x1b" "b", {}},
        TypedCase{"enter_sends_cr_lf", host::EnterKey::kCrLf, {"10.0.0.1\r"}, "10.0.0.1\r\n", {}},
        TypedCase{"enter_sends_lf", host::EnterKey::kLf, {"x\r"}, "x\n", {}},
        TypedCase{"prefix_q_quits", host::EnterKey::kCrLf, {"ab\x01q"}, "ab", {Command::kQuit}},
        TypedCase{"prefix_split_over_two_reads", host::EnterKey::kCrLf, {"a\x01", "\x18"}, "a", {Command::kQuit}},
        TypedCase{"prefix_twice_sends_it", host::EnterKey::kCrLf, {"\x01\x01z"}, "\x01z", {}},
        TypedCase{"help_and_trace_commands", host::EnterKey::kCrLf, {"\x01h\x01t"}, "",
                  {Command::kHelp, Command::kToggleTrace}},
        TypedCase{"unknown_command_key_dropped", host::EnterKey::kCrLf, {"\x01zq"}, "q", {}},
        TypedCase{"delete_key_goes_as_the_loaders_backspace_and_backspace_stays", host::EnterKey::kLf,
                  {"ab\x7f" "c\b"}, "ab\b" "c\b", {}},
        TypedCase{"enter_sends_cr_alone", host::EnterKey::kCr, {"y\r"}, "y\r", {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
