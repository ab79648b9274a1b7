// A board reset starts the loader again from power-on in a fresh process:
// statics are back to their initial values, only the drive carries over, and
// the power-ons and their ends are counted and logged.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "board/board.h"
#include "board/power.h"
#include "platform/files.h"
#include "platform/startup.h"
#include "platform/x86.h"
#include "tests/platform/board_fixture.h"
#include "tests/event_text.h"

namespace {

int bootsSeen = 0;  // a loader static: 0 at every power-on

// What the loader's reset does: an empty descriptor table, then a divide error.
[[noreturn]] void ResetLikeTheLoader() {
  LoadInterruptTable(0, 0);
  DivideInstruction(1, 0);
  board::EndPowerOn(board::PowerEnd::kHalted, "reset did not happen");
}

int LoaderMain() {
  if (bootsSeen != 0) board::EndPowerOn(board::PowerEnd::kHalted, "static survived a reset");
  bootsSeen = 1;
  // The drive keeps what each power-on appends.
  rtl::File* file = rtl::fopen("C:\\BOOTS.TXT", "a");
  rtl::fputs("x", file);
  rtl::fclose(file);
  ResetLikeTheLoader();
}

TEST(PowerCycles, reset_starts_fresh_and_only_the_drive_carries_over) {
  char pattern[] = "/tmp/mr417-power-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string events = folder + "/events.jsonl";
  const board::PowerCycleResult result = board::RunPowerCycles(3, [&](int index) {
    board::BoardConfig config;
    config.driveDir = folder;
    config.eventsPath = events;
    config.powerOnIndex = index;
    board::Board powered(config);
    PlatformStart(nullptr, LoaderMain);
  });
  EXPECT_EQ(result.powerOns, 3);
  EXPECT_EQ(result.lastEnd, board::PowerEnd::kReset);
  EXPECT_EQ(bootsSeen, 0);  // the parent never ran the loader

  std::ifstream boots(folder + "/BOOTS.TXT");
  std::string content;
  std::getline(boots, content);
  EXPECT_EQ(content, "xxx");

  std::ifstream log(events);
  std::stringstream lines;
  lines << log.rdbuf();
  EXPECT_EQ(eventtext::Undated(lines.str()),
            "{\"event\":\"power-on\",\"powerOn\":1,\"ramMb\":64}\n"
            "{\"event\":\"reset\",\"powerOn\":1,\"cause\":\"triple fault\"}\n"
            "{\"event\":\"power-on\",\"powerOn\":2,\"ramMb\":64}\n"
            "{\"event\":\"reset\",\"powerOn\":2,\"cause\":\"triple fault\"}\n"
            "{\"event\":\"power-on\",\"powerOn\":3,\"ramMb\":64}\n"
            "{\"event\":\"reset\",\"powerOn\":3,\"cause\":\"triple fault\"}\n");
  std::filesystem::remove_all(folder);
}

struct EndCase {
  const char* name;
  board::PowerEnd end;
};
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class PowerEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(PowerEnds, any_end_but_reset_stops_the_cycles) {
  const board::PowerEnd end = GetParam().end;
  const board::PowerCycleResult result = board::RunPowerCycles(5, [end](int) { board::EndPowerOn(end, "test"); });
  EXPECT_EQ(result.powerOns, end == board::PowerEnd::kReset ? 5 : 1);
  EXPECT_EQ(result.lastEnd, end);
}

INSTANTIATE_TEST_SUITE_P(Ends, PowerEnds,
                         ::testing::Values(EndCase{"reset", board::PowerEnd::kReset},
                                           EndCase{"halted", board::PowerEnd::kHalted},
                                           EndCase{"loader_returned", board::PowerEnd::kLoaderReturned},
                                           EndCase{"unhandled_fault", board::PowerEnd::kUnhandledFault}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PowerCycles, a_power_on_function_that_returns_counts_as_the_loader_returning) {
  const board::PowerCycleResult result = board::RunPowerCycles(3, [](int) {});
  EXPECT_EQ(result.powerOns, 1);
  EXPECT_EQ(result.lastEnd, board::PowerEnd::kLoaderReturned);
}

}  // namespace
