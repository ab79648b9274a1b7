// The board program's adapter option: base and MAC in the forms a technician
// types them, the fault drill, "none", and the malformed texts it refuses;
// the power-cut option and what it refuses; where the loader runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "board_program/options.h"

namespace {

using board_program::NicOption;

struct NicCase {
  std::string name;
  std::string text;
  bool accepted;
  // Empty in an accepted row means the text asks for no adapter, as "none" does. Refused rows
  // never have it compared.
  std::optional<NicOption> nic;  // when accepted
};
// GoogleTest finds this by the argument's type, so it must stay in the namespace of the struct.
// Its output becomes the test's name and so holds nothing but the row's name.
void PrintTo(const NicCase& c, std::ostream* os) { *os << c.name; }

class NicOptionTest : public testing::TestWithParam<NicCase> {};

TEST_P(NicOptionTest, parses_or_refuses) {
  const NicCase& c = GetParam();
  // Starts out filled so that "none" has to clear it; a parser that accepted the text but left the
  // value alone would fail the has_value comparison below.
  std::optional<NicOption> nic = NicOption{};
  ASSERT_EQ(board_program::ParseNicOption(c.text, &nic), c.accepted) << c.text;
  if (!c.accepted) return;
  ASSERT_EQ(nic.has_value(), c.nic.has_value());
  // Both sides are known to agree here, so an empty value means both are empty and there is
  // nothing to dereference.
  if (!nic) return;
  EXPECT_EQ(nic->ioBase, c.nic->ioBase);
  EXPECT_EQ(nic->mac, c.nic->mac);
  EXPECT_EQ(nic->faulty, c.nic->faulty);
}

// The base is hexadecimal with or without 0x, so "2a0" is 0x2A0, or 672. The accepted rows
// separate the MAC bytes by colons, dashes and dots in turn. Each refused row breaks one rule, so
// a failure points to the check that was lost.
INSTANTIATE_TEST_SUITE_P(
    Texts, NicOptionTest,
    testing::Values(
        NicCase{"hex_prefix_colons", "0x300,00:a0:C9:1b:2d:EF", true, NicOption{0x300, {0x00, 0xA0, 0xC9, 0x1B, 0x2D, 0xEF}, false}},
        NicCase{"bare_hex_dashes", "2a0,02-00-00-00-00-01", true, NicOption{0x2A0, {2, 0, 0, 0, 0, 1}, false}},
        NicCase{"fault_drill", "0x340,00.11.22.33.44.55,fault", true, NicOption{0x340, {0, 0x11, 0x22, 0x33, 0x44, 0x55}, true}},
        NicCase{"none", "none", true, std::nullopt},
        NicCase{"five_bytes", "0x300,00:11:22:33:44", false, std::nullopt},
        NicCase{"seven_bytes", "0x300,00:11:22:33:44:55:66", false, std::nullopt},
        NicCase{"no_base", ",00:11:22:33:44:55", false, std::nullopt},
        NicCase{"bad_hex_digit", "0x300,00:11:22:33:44:5g", false, std::nullopt},
        NicCase{"base_not_hex", "0x3g0,00:11:22:33:44:55", false, std::nullopt},
        NicCase{"unknown_flag", "0x300,00:11:22:33:44:55,broken", false, std::nullopt}),
    testing::PrintToStringParamName());

// The plan is compared only in accepted rows; refused ones leave it at its defaults.
struct CutCase {
  std::string name;
  std::string text;
  bool accepted;
  board::PowerCutPlan plan;  // when accepted
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class PowerCutOptionTest : public testing::TestWithParam<CutCase> {};

TEST_P(PowerCutOptionTest, parses_or_refuses) {
  const CutCase& c = GetParam();
  board::PowerCutPlan plan;
  ASSERT_EQ(board_program::ParsePowerCutOption(c.text, &plan), c.accepted) << c.text;
  if (!c.accepted) return;
  // Compared member by member; the plan's fourth member, an empty string in the accepted rows, is
  // not checked.
  EXPECT_EQ(plan.point, c.plan.point);
  EXPECT_EQ(plan.torn, c.plan.torn);
  EXPECT_EQ(plan.seed, c.plan.seed);
}

// Points count from 1, so 0 is refused like a negative one. The kind is required, while the seed
// may be left out and is then 0. A seed must be a number to its last character: "seed=99" gives
// 99, "seed=1x" is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, PowerCutOptionTest,
    testing::Values(CutCase{"before", "12,before", true, {12, false, 0, ""}},
                    CutCase{"torn_with_seed", "3,torn,seed=99", true, {3, true, 99, ""}},
                    CutCase{"point_0", "0,before", false, {}},
                    CutCase{"negative_point", "-1,torn", false, {}},
                    CutCase{"unknown_kind", "5,after", false, {}},
                    CutCase{"no_kind", "5", false, {}},
                    CutCase{"seed_without_number", "5,torn,seed=", false, {}},
                    CutCase{"trailing_garbage", "5,torn,seed=1x", false, {}},
                    CutCase{"other_option", "5,torn,salt=1", false, {}}),
    testing::PrintToStringParamName());

}  // namespace

// Holds whole command lines instead of one option's text, because the default mode shows only when
// no --loader is given.
struct LoaderModeCase {
  std::string name;
  std::vector<std::string> args;  // after the program's name
  std::optional<board_program::LoaderMode> mode;  // nullopt: refused
};
void PrintTo(const LoaderModeCase& c, std::ostream* os) { *os << c.name; }

class LoaderModeOptionTest : public testing::TestWithParam<LoaderModeCase> {};

TEST_P(LoaderModeOptionTest, parses_or_refuses) {
  const LoaderModeCase& c = GetParam();
  // The strings own the characters that argv points to. All words must be in place before the
  // pointers are taken, since growing the vector later could move the strings and leave the
  // pointers dangling.
  std::vector<std::string> words = {"mr417-board"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  // Keeps what the parser prints out of the test log; the captured text is dropped. Both captures
  // end before the first assertion, so an early return cannot leave one running and failure
  // messages still reach the console.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const board_program::ParseResult parsed = board_program::ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // Missing options are how the parser reports a refusal. The assertion stops the test on a
  // mismatch, so the options are read below only when they exist.
  ASSERT_EQ(parsed.options.has_value(), c.mode.has_value());
  if (c.mode) {
    EXPECT_EQ(parsed.options->loaderMode, *c.mode);
  } else {
    // A refused command line must also give the exit code for wrong usage, not just any failure.
    EXPECT_EQ(parsed.exitCode, board_program::kExitUsage);
  }
}

// No option and "auto" must give the same mode, and the mode's name is read in either case. The
// last row ends right after --loader, so the parser must notice that no value follows.
INSTANTIATE_TEST_SUITE_P(
    Args, LoaderModeOptionTest,
    testing::Values(LoaderModeCase{"default_follows_the_drive", {}, board_program::LoaderMode::kAuto},
                    LoaderModeCase{"image", {"--loader", "image"}, board_program::LoaderMode::kImage},
                    LoaderModeCase{"native_any_case", {"--loader", "NATIVE"}, board_program::LoaderMode::kNative},
                    LoaderModeCase{"auto", {"--loader", "auto"}, board_program::LoaderMode::kAuto},
                    LoaderModeCase{"unknown_mode", {"--loader", "emulated"}, std::nullopt},
                    LoaderModeCase{"missing_mode", {"--loader"}, std::nullopt}),
    testing::PrintToStringParamName());
