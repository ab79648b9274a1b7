// The console port end to end: the board kernel's console client and a small
// guest (console_port_guest.c), compiled freestanding by the board's 32-bit
// compiler, run on the board's processor with the port attached to a board.
// The guest prints a line and echoes the keys this thread types, sleeping in
// HLT until the port's interrupt wakes it; each key is typed only once the
// processor waits in its HLT, so each wake-up was the interrupt's, and the
// end of input wakes it a last time. Skipped where the compiler is not
// installed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "board/console_port.h"
#include "board/cpu.h"
#include "tests/cpu/c_guest.h"
#include "tests/cpu/cpu_runner.h"
#include "tests/eventually.h"

namespace {

using testwait::Eventually;

// The guest's report, in its word order.
enum ReportWord : std::uint32_t { kPresent, kWriteError, kKeys, kSleeps, kInterrupts };

constexpr std::string_view kGreeting = "console guest ready\r\n";  // what the guest prints first
constexpr std::string_view kTyped = "ok\r\xE0";                    // a key above 127 among them

class ConsolePortGuest : public cputest::BoardGuestTest {
 protected:
  ConsolePortGuest() {
    board_->Display().SetSink([](std::string_view) {});
    board_->Display().StartCapture();
    board::AttachConsolePort(*board_);
  }
};

TEST_F(ConsolePortGuest, guest_prints_then_echoes_keys_waking_from_hlt_on_the_key_interrupt) {
  if (!cputest::GuestCompilerInstalled()) {
    GTEST_SKIP() << cputest::kGuestCompiler << " is not installed (scripts/deps.sh installs it)";
  }
  board::X86Cpu cpu(board_->Memory(), board_->Bus());
  cpu.ConnectInterruptController(board_->Pic());
  ASSERT_TRUE(Ready(cpu, {"tests/cpu/console_port_guest.c", "ports/board32/console_client.c"}));

  board::Screen& screen = board_->Display();
  board::Keyboard& keys = board_->Keys();
  cputest::Runner runner(cpu);
  std::string shown(kGreeting);
  for (const char key : kTyped) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(key)));
    ASSERT_TRUE(Eventually([&] { return cpu.WaitingForInterrupt() || runner.Done(); }));
    ASSERT_FALSE(runner.Done()) << screen.Captured();
    keys.Push(std::string_view(&key, 1));
    shown += key;
    ASSERT_TRUE(Eventually([&] { return screen.Captured() == shown || runner.Done(); })) << screen.Captured();
  }
  ASSERT_TRUE(Eventually([&] { return cpu.WaitingForInterrupt() || runner.Done(); }));
  keys.Close();
  const board::CpuRunResult run = runner.Join();
  ASSERT_EQ(run.stop, board::CpuStop::kReturned) << run.detail;

  EXPECT_EQ(screen.Captured(), shown);
  EXPECT_EQ(Report(kPresent), 1u);
  EXPECT_EQ(Report(kWriteError), 0u);
  EXPECT_EQ(Report(kKeys), kTyped.size());
  // One sleep before each key and one before the end of input, each ended by
  // the port's interrupt and by nothing else.
  EXPECT_EQ(Report(kSleeps), kTyped.size() + 1);
  EXPECT_EQ(Report(kInterrupts), kTyped.size() + 1);
}

}  // namespace
