// A board whose serial adapter vanishes at each reset (its pty line's
// unplug=) and the host tool on that adapter's name: in the terminal the tool
// waits for the device, opens it again and answers every power-on's greeting,
// so the menu can be reached after a re-plug; a scripted run ends as before.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ostream>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/board_process.h"
#include "tests/e2e/e2e_firmware.h"
#include "tests/host/tool_process.h"

namespace {

using e2e::BoardProcess;
using e2e::BuildFirmware;
using e2e::FirmwareKind;
using namespace std::chrono_literals;

// Each boot runs the loader's greeting wait and ESC window, then a firmware
// that resets; the board takes itself apart at each reset for kAway.
constexpr int kBoots = 3;
constexpr char kAway[] = "0+2";          // unplug=: at the reset, for 2 s of board time
constexpr char kAwayForGood[] = "0+100000";  // the tool waits as long as the test lasts
// Board time at the host's pace: the loader waits a second for the answer to
// its greeting and two for ESC, and the tool (re-opening the device first)
// and this test (typing ESC) must make those in host time, busy host or not.
constexpr char kTimeScale[] = "1";
constexpr auto kHangLimit = 120s;        // only a way out of a hang, never the verdict
constexpr int kExitLineClosed = 5;       // mr417-host's exit code for a lost line
constexpr char kEsc[] = "\x1b";
constexpr char kQuit[] = "\x01q";

class ReconnectTest : public ::testing::Test {
 protected:
  ReconnectTest() : board_("reconnect") {
    board_.WriteDriveFile("RIZEZU1.BIN", BuildFirmware({"RIZEZU1.BIN", FirmwareKind::kConfirmsThenResets}));
  }
  // Starts the board on a pty linked at link_; true once the link is there.
  bool StartBoard(int boots, const char* away = kAway) {
    if (!board_.Start({"--com1", "pty:" + link_.string() + ",unplug=" + away, "--boots", std::to_string(boots),
                       "--time-scale", kTimeScale, "--nic", "none"})) {
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (!std::filesystem::is_symlink(link_)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  [[nodiscard]] std::string Link() const { return link_.string(); }

  BoardProcess board_;
  std::filesystem::path link_ = board_.Folder() / "com1";
};

TEST_F(ReconnectTest, terminal_answers_every_greeting_and_reaches_the_menu_after_a_replug) {
  ASSERT_TRUE(StartBoard(kBoots));
  host_test::ToolProcess tool({Link(), "--lock-dir", board_.Folder().string()});
  // The last power-on comes after the last re-plug: its ESC window is the
  // first the technician takes.
  ASSERT_TRUE(tool.WaitForOutput("line back", kBoots - 1, kHangLimit)) << tool.Output();
  ASSERT_TRUE(tool.WaitForOutput("Starting loader...", kBoots, kHangLimit)) << tool.Output();
  tool.Type(kEsc);
  ASSERT_TRUE(tool.WaitForOutput("Choose ?", 1, kHangLimit)) << tool.Output();
  tool.Type(kQuit);
  EXPECT_EQ(tool.WaitForExit(kHangLimit), 0) << tool.Output();
  EXPECT_EQ(tool.Count("board greeted"), static_cast<std::size_t>(kBoots)) << tool.Output();
  EXPECT_EQ(tool.Count("line lost: waiting for " + Link() + " to come back"), static_cast<std::size_t>(kBoots - 1));
}

TEST_F(ReconnectTest, scripted_run_ends_with_a_lost_line) {
  ASSERT_TRUE(StartBoard(2));
  host_test::ToolProcess tool(
      {Link(), "--lock-dir", board_.Folder().string(), "--timeout", "600", "--expect", "Choose ?"});
  EXPECT_EQ(tool.WaitForExit(kHangLimit), kExitLineClosed) << tool.Output();
  EXPECT_EQ(tool.Count("board greeted"), 1u) << tool.Output();
  EXPECT_EQ(tool.Count("line lost"), 0u) << tool.Output();
}

// While the tool waits for the device, the technician's quit key and a stop
// signal end it as they always do.
struct StopCase {
  const char* name;
  const char* keys;  // typed, or null
  int signal;        // sent, or 0
  int exitCode;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class WaitingToolTest : public ReconnectTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(WaitingToolTest, ends_at_once_while_the_device_is_away) {
  const StopCase& c = GetParam();
  ASSERT_TRUE(StartBoard(2, kAwayForGood));
  host_test::ToolProcess tool({Link(), "--lock-dir", board_.Folder().string()});
  ASSERT_TRUE(tool.WaitForOutput("line lost", 1, kHangLimit)) << tool.Output();
  if (c.keys != nullptr) tool.Type(c.keys);
  if (c.signal != 0) kill(tool.Pid(), c.signal);
  EXPECT_EQ(tool.WaitForExit(kHangLimit), c.exitCode) << tool.Output();
}

INSTANTIATE_TEST_SUITE_P(Stops, WaitingToolTest,
                         ::testing::Values(StopCase{"ctrl_a_q", kQuit, 0, 0},
                                           StopCase{"sigterm", nullptr, SIGTERM, 128 + SIGTERM},
                                           StopCase{"sighup", nullptr, SIGHUP, 128 + SIGHUP}),
                         ::testing::PrintToStringParamName());

}  // namespace
