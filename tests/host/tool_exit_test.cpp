// How mr417-host ends with a board it spawned: for every reason to stop (quit
// key, script failure, line closed, each stop signal, even SIGKILL) the tool
// exits at once with its promised code and no process of the board is left.
// A stop signal that comes while the board is being stopped still sets the
// exit code. And a serial line keeps what the board sent before it opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "host/os/line.h"
#include "link/packets.h"
#include "tests/host/test_packets.h"
#include "tests/host/tool_process.h"

namespace host_test {
namespace {

// A board that never ends by itself: it leaves a child in its process group,
// notes both process ids in FOLDER, and sleeps. Arguments: FOLDER, then what
// the tool adds ("--com1 fd:N").
constexpr const char* kSleepingBoard =
    "#!/bin/sh\n"
    "folder=$1\n"
    "for arg; do last=$arg; done\n"
    "[ \"$MODE\" = ignore-term ] && trap '' TERM\n"
    "[ \"$MODE\" = close-line ] && eval \"exec ${last#fd:}>&-\"\n"
    "sleep 1000 &\n"
    "echo $! > \"$folder/child\"\n"
    "echo $$ > \"$folder/board\"\n"
    "exec sleep 1000\n";

// Gone: no such process, or one that only waits to be reaped.
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Gone(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

pid_t ReadPid(const std::string& path, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

class SpawnedBoardEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-end-XXXXXX";
    folder_ = mkdtemp(pattern);
    board_ = folder_ + "/board.sh";
    std::ofstream(board_) << kSleepingBoard;
    chmod(board_.c_str(), 0755);
  }
  void TearDown() override {
    for (const char* name : {"/board", "/child"}) {
      const pid_t pid = ReadPid(folder_ + name, 0ms);
      if (pid > 0 && !Gone(pid)) kill(pid, SIGKILL);
    }
    std::filesystem::remove_all(folder_);
  }
  std::unique_ptr<ToolProcess> Start(const std::string& mode, std::vector<std::string> toolArgs) {
    setenv("MODE", mode.c_str(), 1);
    std::vector<std::string> args{"--spawn-board", "--board-program", board_};
    args.insert(args.end(), toolArgs.begin(), toolArgs.end());
    args.insert(args.end(), {"--", folder_});
    auto tool = std::make_unique<ToolProcess>(args);
    unsetenv("MODE");
    boardPid_ = ReadPid(folder_ + "/board");
    childPid_ = ReadPid(folder_ + "/child");
    EXPECT_GT(boardPid_, 0);
    EXPECT_GT(childPid_, 0);
    return tool;
  }
  void ExpectBoardGone() {
    EXPECT_TRUE(GoneWithin(boardPid_, 20s)) << "the board runs on";
    EXPECT_TRUE(GoneWithin(childPid_, 20s)) << "a process of the board's group runs on";
  }

  std::string folder_;
  std::string board_;
  pid_t boardPid_ = -1;
  pid_t childPid_ = -1;
};

struct EndCase {
  std::string name;
  std::string mode;  // of the board
  std::vector<std::string> toolArgs;
  std::function<void(ToolProcess&)> stop;
  int exitCode;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class SpawnedBoardEndsTest : public SpawnedBoardEndTest, public ::testing::WithParamInterface<EndCase> {};

// The board never ends by itself, so a tool that waited for it would not exit.
TEST_P(SpawnedBoardEndsTest, tool_exits_with_its_code_and_takes_the_board_along) {
  const EndCase& c = GetParam();
  auto tool = Start(c.mode, c.toolArgs);
  if (c.toolArgs.empty()) {
    ASSERT_TRUE(tool->WaitForOutput("Ctrl-A q"));  // the session runs
  }
  c.stop(*tool);
  EXPECT_EQ(tool->WaitForExit(), c.exitCode) << tool->Output();
  ExpectBoardGone();
}

EndCase Signalled(const std::string& name, int signal) {
  return {name, "", {}, [signal](ToolProcess& tool) { kill(tool.Pid(), signal); }, 128 + signal};
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SpawnedBoardEndsTest,
    ::testing::Values(EndCase{"quit_key", "", {}, [](ToolProcess& tool) { tool.Type("\x01q"); }, 0},
                      EndCase{"script_wait_fails", "", {"--timeout", "0.3", "--expect", "never"},
                              [](ToolProcess&) {}, 4},
                      EndCase{"board_closes_the_line", "close-line", {"--expect", "never", "--timeout", "60"},
                              [](ToolProcess&) {}, 5},
                      Signalled("sigint", SIGINT), Signalled("sigterm", SIGTERM), Signalled("sighup", SIGHUP),
                      Signalled("sigquit", SIGQUIT)),
    [](const auto& info) { return info.param.name; });

// Killed outright, the tool runs no teardown: the kernel ends the board.
TEST_F(SpawnedBoardEndTest, tool_killed_outright_takes_the_board_along) {
  auto tool = Start("", {});
  ASSERT_TRUE(tool->WaitForOutput("Ctrl-A q"));
  kill(tool->Pid(), SIGKILL);
  EXPECT_EQ(tool->WaitForExit(), 128 + SIGKILL);
  EXPECT_TRUE(GoneWithin(boardPid_, 20s)) << "the board runs on";
}

// A board that ignores the polite stop keeps the tool in its teardown for a
// while; a SIGHUP then must still give 128+1, not the quit's 0.
TEST_F(SpawnedBoardEndTest, stop_signal_during_the_boards_teardown_sets_the_exit_code) {
  auto tool = Start("ignore-term", {});
  ASSERT_TRUE(tool->WaitForOutput("Ctrl-A q"));
  tool->Type("\x01q");
  // The session is over once the terminal is cooked again; the board is being stopped.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while ((tool->LocalModes() & ICANON) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  kill(tool->Pid(), SIGHUP);
  EXPECT_EQ(tool->WaitForExit(), 128 + SIGHUP) << tool->Output();
  ExpectBoardGone();
}

// A board already up greets before the technician opens the line; the
// greeting waits in the line's input and must be answered.
TEST(SerialLineOpenTest, greeting_sent_before_the_line_opened_is_answered) {
  char pattern[] = "/tmp/mr417-early-XXXXXX";
  const std::string lockDir = mkdtemp(pattern);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  const Bytes hello = Packet(packet::HELLO, {1, packet::hello::kVersionValue, 0x0E0E});
  Bytes frame(static_cast<std::size_t>(MaxEncodedFrameLength(static_cast<int>(hello.size()))));
  const int length = EncodeFrame(hello.data(), static_cast<int>(hello.size()), frame.data(), static_cast<int>(frame.size()));
  ASSERT_EQ(write(master, frame.data(), static_cast<std::size_t>(length)), length);

  ToolProcess tool({ptsname(master), "--lock-dir", lockDir, "--expect", "never", "--timeout", "60"});
  EXPECT_TRUE(tool.WaitForOutput("board greeted, session 3598")) << tool.Output();
  kill(tool.Pid(), SIGTERM);
  EXPECT_EQ(tool.WaitForExit(), 128 + SIGTERM);
  close(master);
  close(slave);
  std::filesystem::remove_all(lockDir);
}

}  // namespace
}  // namespace host_test
