// mr417-host as a program: a technician's session on its own terminal, the
// scripted mode's outcomes and exit codes, the terminal restored on every way
// out, and the exclusive lock on a serial device.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "host/os/line.h"
#include "host/served_folder.h"
#include "link/packets.h"
#include "tests/host/test_packets.h"
#include "tests/host/tool_process.h"
#include "tests/link/real_time_peer.h"

namespace host_test {
namespace {

Bytes Hello(std::int32_t sessionId) { return Packet(packet::HELLO, {1, 257, sessionId}); }
Bytes Console(const std::string& text) {
  return Packet(packet::CONSOLE, {2, static_cast<std::int32_t>(text.size())}, text);
}

// Keys the host sent, gathered from its CONSOLE packets until `want` is complete.
std::string ReceiveKeys(BoardSide& board, std::size_t want) {
  std::string keys;
  while (keys.size() < want) {
    const auto packet = board.Receive();
    if (!packet) break;
    if ((*packet)[0] != packet::CONSOLE) continue;
    keys.append(packet->begin() + packet::console::kText, packet->end());
  }
  return keys;
}

class HostProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-host-XXXXXX";
    folder_ = mkdtemp(pattern);
    board_ = std::make_unique<BoardSide>(folder_ + "/com1");
  }
  void TearDown() override {
    board_.reset();
    std::filesystem::remove_all(folder_);
  }
  // Starts the tool on the board's socket and answers its greeting check.
  std::unique_ptr<ToolProcess> StartGreeted(std::vector<std::string> args) {
    args.insert(args.begin(), "unix:" + board_->Path());
    auto tool = std::make_unique<ToolProcess>(args);
    EXPECT_TRUE(board_->Accept());
    board_->Send(Hello(0x2A2B));
    const auto reply = board_->Receive();
    EXPECT_TRUE(reply);
    if (reply) {
      EXPECT_EQ(reply->size(), static_cast<std::size_t>(packet::hello_reply::kMinLength));
      EXPECT_EQ((*reply)[0], packet::HELLO_REPLY);
      EXPECT_EQ(packet::GetLe32(reply->data() + packet::hello_reply::kSessionId), 0x2A2B);
    }
    return tool;
  }

  std::string folder_;
  std::unique_ptr<BoardSide> board_;
};

TEST_F(HostProgramTest, technician_session_shows_text_sends_keys_logs_and_quits_with_ctrl_a_q) {
  const std::string log = folder_ + "/session.log";
  auto tool = StartGreeted({"--log", log});
  ASSERT_TRUE(tool->WaitForOutput("board greeted"));
  EXPECT_EQ(tool->LocalModes() & (ICANON | ECHO), 0u) << "raw while connected";

  board_->Send(Console("Starting loader..."));
  ASSERT_TRUE(tool->WaitForOutput("Starting loader..."));
  // Backspace on a Linux terminal is DEL; the loader rubs out on BS and ends a line at LF.
  tool->Type("\x1b" "1\x7f" "2\r");
  EXPECT_EQ(ReceiveKeys(*board_, 5), "\x1b" "1\b" "2\n") << "ESC passes, Backspace is BS, Enter is LF";

  tool->Type("\x01q");
  EXPECT_EQ(tool->WaitForExit(), 0);
  EXPECT_EQ(tool->LocalModes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "terminal restored";

  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(" * HELLO 10795\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(" < Starting loader...\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find(" > \\e1\\x082\\n\n"), std::string::npos) << text.str();
}

TEST_F(HostProgramTest, stop_signal_restores_the_terminal) {
  auto tool = StartGreeted({});
  ASSERT_TRUE(tool->WaitForOutput("board greeted"));
  ASSERT_EQ(tool->LocalModes() & ICANON, 0u);
  kill(tool->Pid(), SIGTERM);
  EXPECT_EQ(tool->WaitForExit(), 128 + SIGTERM);
  EXPECT_EQ(tool->LocalModes() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

TEST_F(HostProgramTest, trace_shows_every_frame_with_its_fields) {
  auto tool = StartGreeted({"--trace"});
  ASSERT_TRUE(tool->WaitForOutput("trace -> HELLO_REPLY seq=1 session=10795"));
  EXPECT_NE(tool->Output().find("trace <- HELLO seq=1 version=257 session=10795"), std::string::npos);
  board_->Send(Console("a%b"));
  EXPECT_TRUE(tool->WaitForOutput("trace <- CONSOLE seq=2 n=3 text=\"a%b\""));
}

// Scripted runs: how each ends, as the exit code says.
struct ScriptCase {
  std::string name;
  std::vector<std::string> steps;
  std::function<void(BoardSide&)> board;  // after the greeting
  int exitCode;
  std::string message;  // part of the output
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class ScriptedRunTest : public HostProgramTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptedRunTest, ends_with_its_exit_code) {
  const ScriptCase& c = GetParam();
  auto tool = StartGreeted(c.steps);
  c.board(*board_);
  EXPECT_EQ(tool->WaitForExit(), c.exitCode) << tool->Output();
  EXPECT_NE(tool->Output().find(c.message), std::string::npos) << tool->Output();
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptedRunTest,
    ::testing::Values(
        ScriptCase{"steps_pass",
                   {"--expect", "Choose ?", "--send", "x", "--goodbye"},
                   [](BoardSide& board) {
                     board.Send(Console("Menu\nChoo"));
                     board.Send(Console("se ?"));
                     EXPECT_EQ(ReceiveKeys(board, 1), "x");
                     board.Send(Packet(packet::GOODBYE, {0, 3}));
                   },
                   0, "board said GOODBYE"},
        ScriptCase{"wait_times_out", {"--timeout", "0.3", "--expect", "never\\r"}, [](BoardSide&) {}, 4,
                   "mr417-host: timed out waiting for \"never\\r\""},
        ScriptCase{"line_closes_before_the_script_ends",
                   {"--expect", "never"},
                   [](BoardSide& board) { board.Close(); },
                   5, "mr417-host: the line closed"}),
    [](const auto& info) { return info.param.name; });

struct UsageCase {
  std::string name;
  std::vector<std::string> args;
  int exitCode;
  std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, refused_with_a_clear_error) {
  ToolProcess tool(GetParam().args);
  EXPECT_EQ(tool.WaitForExit(), GetParam().exitCode);
  EXPECT_NE(tool.Output().find(GetParam().message), std::string::npos) << tool.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Usage, UsageTest,
    ::testing::Values(UsageCase{"no_line", {}, 2, "give either LINE or --spawn-board"},
                      UsageCase{"bad_escape_in_keys", {"/dev/null", "--send", "\\q"}, 2, "unknown escape \\q"},
                      UsageCase{"missing_device", {"/dev/mr417-missing"}, 3,
                                "cannot open /dev/mr417-missing: No such file or directory"},
                      UsageCase{"help_for_the_technician", {"--help"}, 0, "Ctrl-A q quit"}),
    [](const auto& info) { return info.param.name; });

// An update that could not send all it must is refused before the line is
// opened: the line named here does not exist, so reaching it would say so.
TEST(UpdateCheckProgramTest, oversized_information_text_is_refused_before_the_board_is_touched) {
  char pattern[] = "/tmp/mr417-nfo-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  std::ofstream(folder / "fw.bin", std::ios::binary) << std::string(3000, 'i');
  std::ofstream(folder / "fw.bin.nfo", std::ios::binary) << std::string(host::ServedFolder::kMaxInfoText + 1, 'n');
  ToolProcess tool({"unix:" + (folder / "no-board").string(), "--update-firmware", (folder / "fw.bin").string()});
  EXPECT_EQ(tool.WaitForExit(), 7) << tool.Output();
  EXPECT_NE(tool.Output().find("information file"), std::string::npos) << tool.Output();
  std::filesystem::remove_all(folder);
}

// The loader echoes the typed name before it asks for the file; a name that
// reads like one of its verdicts is no verdict. On the simulated board the
// image (no firmware, a wrong CRC) is refused, and nothing is stored.
class EchoedNameTest : public ::testing::TestWithParam<std::string> {};

TEST_P(EchoedNameTest, verdict_comes_from_the_loaders_answer_to_the_file) {
  if (!std::filesystem::exists(MR417_BOARD_PROGRAM)) GTEST_SKIP() << "no board program built";
  constexpr int kCrcErrorExit = 9;
  char pattern[] = "/tmp/mr417-echo-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  const std::filesystem::path drive = folder / "drive";
  std::filesystem::create_directory(drive);
  const std::filesystem::path image = folder / GetParam();
  std::string bytes(3000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  std::ofstream(image, std::ios::binary) << bytes;
  ToolProcess tool({"--spawn-board", "--board-program", MR417_BOARD_PROGRAM, "--timeout", "60", "--update-firmware",
                    image.string(), "--", "--drive", drive.string(), "--time-scale",
                    std::to_string(kRealTimePeerScale), "--boots", "1"});
  EXPECT_EQ(tool.WaitForExit(std::chrono::seconds(120)), kCrcErrorExit) << tool.Output();
  EXPECT_NE(tool.Output().find("firmware update: the loader found a CRC error"), std::string::npos) << tool.Output();
  for (const auto& entry : std::filesystem::directory_iterator(drive)) {
    EXPECT_NE(entry.is_regular_file() ? entry.file_size() : 0, bytes.size()) << entry.path() << ": the image was stored";
  }
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Names, EchoedNameTest,
                         ::testing::Values("Update firmware successfully.BIN", "Choose ?.BIN"),
                         [](const auto& info) { return info.index == 0 ? "like_the_success_line" : "like_the_menu_prompt"; });

// A serial device is the tool's alone: a second user is told who holds it.
TEST(SerialLockTest, busy_device_names_its_holder_and_lock_goes_with_it) {
  char pattern[] = "/tmp/mr417-lock-XXXXXX";
  const std::string lockDir = mkdtemp(pattern);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string device = ptsname(master);

  ToolProcess holder({device, "--lock-dir", lockDir, "--expect", "never", "--timeout", "60"});
  const std::string lockFile = host::LockFilePath(device, lockDir);
  // The tool sets the line up once it holds the lock.
  termios line{};
  const auto configured = [&] {
    return std::filesystem::exists(lockFile) && tcgetattr(slave, &line) == 0 &&
           cfgetospeed(&line) == static_cast<speed_t>(B115200);
  };
  for (int i = 0; i < 4000 && !configured(); ++i) usleep(5000);
  ASSERT_TRUE(configured());
  EXPECT_EQ(line.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(line.c_lflag & ICANON, 0u);

  std::string error;
  EXPECT_FALSE(host::Line::Open(device, lockDir, &error));
  EXPECT_EQ(error, device + " is in use by mr417-host, pid " + std::to_string(holder.Pid()));

  kill(holder.Pid(), SIGTERM);
  EXPECT_EQ(holder.WaitForExit(), 128 + SIGTERM);
  EXPECT_FALSE(std::filesystem::exists(lockFile));
  EXPECT_TRUE(host::Line::Open(device, lockDir, &error)) << error;

  close(master);
  close(slave);
  std::filesystem::remove_all(lockDir);
}

// --timestamp: each line of board text on the screen begins with its time.
struct StampCase {
  const char* name;
  const char* option;
  const char* stamp;  // a regular expression for one stamp
};

class ScreenStampTest : public HostProgramTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(ScreenStampTest, board_lines_begin_with_the_time) {
  auto tool = StartGreeted({GetParam().option});
  ASSERT_TRUE(tool->WaitForOutput("board greeted"));
  board_->Send(Console("line one\r\nline two\r\n"));
  ASSERT_TRUE(tool->WaitForOutput("line two"));
  const std::string stamp = GetParam().stamp;
  // The terminal adds a CR of its own before each line feed.
  EXPECT_TRUE(std::regex_search(tool->Output(), std::regex(stamp + "line one\r*\n" + stamp + "line two")))
      << tool->Output();
  tool->Type("\x01q");
  EXPECT_EQ(tool->WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, ScreenStampTest,
                         ::testing::Values(StampCase{"session", "--timestamp", R"(\[ +[0-9]+\.[0-9]{3}\] )"},
                                           StampCase{"wall", "--timestamp=wall",
                                                     R"(\[[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}\] )"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The real path end to end: the tool starts the simulated board, whose loader
// greets it, offers the ESC window and the menu, and says goodbye on X.
TEST(SpawnedBoardTest, script_drives_the_loader_menu) {
  if (!std::filesystem::exists(MR417_BOARD_PROGRAM)) GTEST_SKIP() << "no board program built";
  char pattern[] = "/tmp/mr417-drive-XXXXXX";
  const std::string drive = mkdtemp(pattern);
  ToolProcess tool({"--spawn-board", "--board-program", MR417_BOARD_PROGRAM, "--timeout", "60", "--expect",
                    "Starting loader...", "--send", "\\e", "--expect", "Choose ?", "--send", "x", "--goodbye", "--",
                    "--drive", drive, "--time-scale", std::to_string(kRealTimePeerScale)});
  EXPECT_EQ(tool.WaitForExit(std::chrono::seconds(120)), 0) << tool.Output();
  EXPECT_NE(tool.Output().find("board greeted"), std::string::npos);
  std::filesystem::remove_all(drive);
}

}  // namespace
}  // namespace host_test
