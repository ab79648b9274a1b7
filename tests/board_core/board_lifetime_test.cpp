// mr417-board as the technician runs it, on a drive whose firmware runs
// until the board is switched off: whatever ends the program (SIGTERM,
// SIGINT, SIGHUP or SIGKILL to the supervisor), no process of its group
// remains, and it ends by the same signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/board_core/process_table.h"
#include "tools/test_firmware.h"

// Each case spawns the board program, polls its event log until firmware output appears, notes
// which processes belong to it, signals the supervisor alone, and then checks the wait status and
// that the noted processes are gone. The supervisor's pid ties the steps together: it is also the
// process group id by which members are found, during the test and again in the cleanup.
extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 60s;  // generous host time for the firmware to be running
constexpr auto kGoneLimit = 20s;
constexpr auto kRecheck = 20ms;
// Searched for as raw text, so it matches only when the log has no space after the colon.
constexpr char kRunning[] = "\"event\":\"firmware-output\"";

struct EndCase {
  const char* name;
  int signal;
};
// Also supplies the suffix of each test's name through PrintToStringParamName, so names must stay
// unique and limited to letters, digits and underscores.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class BoardLifetimeTest : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);  // orphans of the board come back here
    folder_ = std::filesystem::path(::testing::TempDir()) / ("mr417_lifetime_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "drive");
    fwbuild::TestFirmwareOptions firmware;
    firmware.hang = true;
    const std::vector<std::uint8_t> image = fwbuild::BuildTestFirmware(firmware);
    std::ofstream(folder_ / "drive" / "RIZEZU1.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  // Runs while this process is still the subreaper, because only its own children can be reaped.
  // The folder is kept after a failure so that the event log can be read.
  void TearDown() override {
    // Whatever a failed run left behind is ended and reaped here.
    for (pid_t pid : GroupMembers()) {
      ::kill(pid, SIGKILL);
      (void)board_test::WaitGone(pid, kGoneLimit);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(folder_);
  }

  // In a process group of its own, whose id is the supervisor's pid.
  bool Start() {
    std::vector<std::string> args = {MR417_BOARD_PROGRAM, "--drive", (folder_ / "drive").string(),
                                     "--events", Events().string(), "--nic", "none", "--time-scale", "10"};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Without this flag the group set below is ignored and the child stays in the test's own
    // group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawn(&supervisor_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0;
  }

  [[nodiscard]] std::filesystem::path Events() const { return folder_ / "events.jsonl"; }
  // Reads the whole log afresh at each poll; a log that does not exist yet counts as not running.
  [[nodiscard]] bool FirmwareRunning() const {
    std::ifstream in(Events());
    std::stringstream text;
    text << in.rdbuf();
    return text.str().find(kRunning) != std::string::npos;
  }
  [[nodiscard]] std::vector<pid_t> GroupMembers() const {
    std::vector<pid_t> members;
    if (supervisor_ <= 0) return members;
    for (const board_test::ProcessEntry& entry : board_test::LiveProcesses()) {
      // The parent test also catches a direct child that moved to another group, but only while
      // the supervisor lives, since orphans get a new parent.
      if (entry.group == supervisor_ || entry.parent == supervisor_) members.push_back(entry.pid);
    }
    return members;
  }

  std::filesystem::path folder_;
  pid_t supervisor_ = -1;
};

TEST_P(BoardLifetimeTest, no_process_of_the_board_remains) {
  const EndCase& c = GetParam();
  ASSERT_TRUE(Start());
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!FirmwareRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kRecheck);
  ASSERT_TRUE(FirmwareRunning()) << "the firmware never ran";
  const std::vector<pid_t> before = GroupMembers();
  ASSERT_GE(before.size(), 2u) << "supervisor and power-on";

  // A positive pid reaches the supervisor alone, so the other processes must end as a consequence
  // of its death. SIGKILL leaves it no chance to run a handler.
  ASSERT_EQ(::kill(supervisor_, c.signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(supervisor_, &status, 0), supervisor_);
  // Exiting with a code such as 143 (128 + 15) after SIGTERM would not pass: the signal itself
  // must be the cause of death.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
  for (pid_t pid : before) EXPECT_TRUE(board_test::WaitGone(pid, kGoneLimit)) << "process " << pid << " remains";
  // Catches group members started after the list was taken.
  EXPECT_TRUE(GroupMembers().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, BoardLifetimeTest,
                         ::testing::Values(EndCase{"sigterm", SIGTERM}, EndCase{"sigint", SIGINT},
                                           EndCase{"sighup", SIGHUP}, EndCase{"sigkill", SIGKILL}),
                         ::testing::PrintToStringParamName());

}  // namespace
