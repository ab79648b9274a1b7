// The board program under the real debugger in batch mode, as a firmware
// developer uses it: the C example with its symbols (break, backtrace,
// finish, next, print, memory and registers read and written, a watchpoint
// catching a store, the board's reset ending the session), a hanging image
// stopped by Ctrl-C, a faulting image's signal and the board's shutdown
// when the fault is passed on, and --gdb-wait holding the next power-on
// again. Skipped, saying so, when the debugger is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/marker_values.h"
#include "tests/cpu/toolchain.h"
#include "tests/gdb/board_run.h"
#include "tools/test_firmware.h"

namespace {

constexpr std::uint32_t kLoadAddress = 0x110000;
constexpr std::uint32_t kLinkAlignment = 0x1000;
constexpr char kTimeScale[] = "10";
// The debugger's own bound on each reply and on connecting; ways out of a hang only.
constexpr char kDebuggerBounds[] = "-ex 'set remotetimeout 60' -ex 'set tcp connect-timeout 120'";
constexpr char kOuterBound[] = "timeout 300 ";

bool HaveDebugger() { return cputest::RunCommand("gdb --version").exitCode == 0; }

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> CExample() { return ReadFile(MR417_C_FIRMWARE_IMAGE); }

std::vector<std::uint8_t> Hanging() {
  fwbuild::TestFirmwareOptions options;
  options.hang = true;
  return fwbuild::BuildTestFirmware(options);
}

// Reads outside the board's RAM on its second instruction.
std::vector<std::uint8_t> Faulting() {
  std::vector<std::uint8_t> image = cputest::LinkPe(std::string(".text\n.globl _start\n_start:\n"
                                                                "  nop\n  mov eax, [0xF0000000]\n  hlt\n"
                                                                ".data\n.ascii \"") +
                                                        kFirmwareMarker + "\"\n.section .stack,\"aw\"\n.space 0x1000\n",
                                                    kLoadAddress, kLinkAlignment);
  fwbuild::SealImage(image);
  return image;
}

// Sends the debugger a Ctrl-C a moment after it resumes the processor, as a
// user at the keyboard would.
constexpr char kCtrlCAfterResume[] =
    "python import gdb, os, signal, threading; gdb.events.cont.connect(lambda event: "
    "threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start())";

class DebuggerSession : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDebugger()) GTEST_SKIP() << "gdb is not installed (scripts/deps.sh installs it)";
  }

  void StartBoard(const std::vector<std::uint8_t>& image, const std::string& boots = "1") {
    const std::string drive = scratch_.File("drive");
    std::filesystem::create_directories(drive);
    std::ofstream(drive + "/RIZEZU1.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    board_ = std::make_unique<gdbtest::BoardRun>(
        scratch_.Path(), std::vector<std::string>{MR417_BOARD_PROGRAM, "--drive", drive, "--gdb", "tcp:127.0.0.1:0",
                                                  "--gdb-wait", "--time-scale", kTimeScale, "--nic", "none",
                                                  "--boots", boots});
    const std::optional<int> port = board_->DebuggerPort();
    ASSERT_TRUE(port) << board_->Errors();
    port_ = *port;
  }

  // One batch session of the debugger: what it printed.
  std::string Debug(const std::string& symbols, const std::vector<std::string>& commands) {
    std::string line = std::string(kOuterBound) + "gdb -batch -nx " + (symbols.empty() ? "" : gdbtest::Quote(symbols)) +
                       " " + kDebuggerBounds + " -ex " + gdbtest::Quote("target remote 127.0.0.1:" + std::to_string(port_));
    for (const std::string& command : commands) line += " -ex " + gdbtest::Quote(command);
    return cputest::RunCommand(line + " 2>&1").output;
  }

  cputest::ScratchDir scratch_;
  std::unique_ptr<gdbtest::BoardRun> board_;
  int port_ = 0;
};

// Each expected text must appear after the one before it.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const std::string& text : expected) {
    const std::size_t found = output.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing \"" << text << "\" after offset " << at << " in:\n" << output;
    at = found + text.size();
  }
}

struct SessionCase {
  std::string name;
  std::function<std::vector<std::uint8_t>()> image;
  std::string symbols;  // the unstripped image for the debugger; empty: none
  std::vector<std::string> commands;
  std::vector<std::string> expected;  // in this order in the debugger's output
};
std::ostream& operator<<(std::ostream& out, const SessionCase& c) { return out << c.name; }

class DebuggerSessionTest : public DebuggerSession, public testing::WithParamInterface<SessionCase> {};

TEST_P(DebuggerSessionTest, session_goes_as_the_developer_expects) {
  const SessionCase& c = GetParam();
  StartBoard(c.image());
  const std::string output = Debug(c.symbols, c.commands);
  ExpectInOrder(output, c.expected);
  EXPECT_TRUE(board_->Wait()) << "the board did not end after the session:\n" << output;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DebuggerSessionTest,
    testing::Values(
        SessionCase{"c_example_break_finish_next_print_to_the_reset",
                    CExample,
                    MR417_C_FIRMWARE_SYMBOLS,
                    {"break board_time_ms", "continue", "bt", "finish", "next", "print start", "x/s firmware_date",
                     "delete", "continue"},
                    {"Breakpoint 1, board_time_ms", "#1 ", "firmware_start", "Value returned is", "$2 = ",
                     "FirmwareDate:", "Program terminated with signal SIGKILL"}},
        SessionCase{"watchpoint_catches_the_next_call_storing_its_return_address",
                    CExample,
                    MR417_C_FIRMWARE_SYMBOLS,
                    {"break board_time_ms", "continue", "finish", "delete", "watch -l *(unsigned *)($esp - 4)",
                     "continue", "bt 1", "delete", "continue"},
                    {"Hardware watchpoint 2", "Hardware watchpoint 2", "Old value", "New value", "board_time_ms",
                     "Program terminated with signal SIGKILL"}},
        SessionCase{"registers_and_memory_written_and_read_back",
                    CExample,
                    MR417_C_FIRMWARE_SYMBOLS,
                    {"print $pc", "set var $eax = 0x55aa", "print/x $eax", "set var *(unsigned *)0x3000 = 0x12345678",
                     "x/wx 0x3000", "stepi", "print $pc == firmware_start", "kill"},
                    {"<firmware_start>", "0x55aa", "0x12345678", "$3 = 0"}},
        SessionCase{"ctrl_c_stops_a_hanging_image", Hanging, "",
                    {kCtrlCAfterResume, "continue", "print $pc", "kill"},
                    {"Program received signal SIGINT", "$1 = "}},
        SessionCase{"fault_stops_with_its_signal_then_shuts_the_board_down", Faulting, "",
                    {"continue", "print/x $pc", "continue"},
                    {"Program received signal SIGSEGV", "$1 = 0x111", "Program terminated with signal SIGSEGV"}}),
    testing::PrintToStringParamName());

TEST_F(DebuggerSession, next_power_on_waits_for_the_debugger_again) {
  StartBoard(CExample(), "2");
  ExpectInOrder(Debug(MR417_C_FIRMWARE_SYMBOLS, {"continue"}), {"Program terminated with signal SIGKILL"});
  ExpectInOrder(Debug(MR417_C_FIRMWARE_SYMBOLS, {"print $pc", "detach"}), {"<firmware_start>", "detached"});
  EXPECT_EQ(board_->Wait(), 0);
}

}  // namespace
