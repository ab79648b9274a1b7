// A host line on a board whose processor drives board time: a guest that
// polls the 16550 (no interrupts) echoes what the peer sends on a socket,
// waits until the peer has every byte, and halts. The line's descriptor is
// looked at only in the rounds the processor runs between its blocks, and
// the UART's and the pump's timers run there too: the echo comes back
// whole, paced (board time never ahead of the host's) or closed.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/cpu.h"
#include "board/line/backend.h"
#include "board/line/setting.h"
#include "board/processor_time.h"
#include "board/uart16550_regs.h"
#include "board/uart_ports.h"
#include "tests/cpu/toolchain.h"

namespace {

namespace uart = board::uart;

constexpr int kCom1 = 1;
constexpr std::uint32_t kCodeAddress = 0x1000;
constexpr std::uint32_t kStackTop = 0x8000;
constexpr std::uint8_t kDivisor115200 = 1;
constexpr char kEnd = '\n';
// Only a broken model takes this long (host time).
constexpr int kPatienceMs = 60'000;

std::string Set(const char* name, std::uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, ".set %s, 0x%X\n", name, value);
  return line;
}

// Echoes each byte until kEnd, then waits for TEMT (the peer has it all).
std::string EchoGuest(std::uint16_t base) {
  return Set("LCR", base + uart::kLcr) + Set("DLL", base + uart::kDll) + Set("DLM", base + uart::kDlm) +
         Set("LSR", base + uart::kLsr) + Set("DATA", base + uart::kRbr) + Set("DLAB", uart::kLcrDlab) +
         Set("LINE_8N1", uart::kLcr8N1) + Set("DIVISOR", kDivisor115200) + Set("READY", uart::kLsrDataReady) +
         Set("THR_EMPTY", uart::kLsrThrEmpty) + Set("TX_EMPTY", uart::kLsrTxEmpty) + Set("END", kEnd) +
         "mov dx, LCR\nmov al, DLAB\nout dx, al\n"
         "mov dx, DLL\nmov al, DIVISOR\nout dx, al\n"
         "mov dx, DLM\nxor al, al\nout dx, al\n"
         "mov dx, LCR\nmov al, LINE_8N1\nout dx, al\n"
         "next: mov dx, LSR\n"
         "wait_rx: in al, dx\ntest al, READY\njz wait_rx\n"
         "mov dx, DATA\nin al, dx\nmov bl, al\n"
         "mov dx, LSR\n"
         "wait_tx: in al, dx\ntest al, THR_EMPTY\njz wait_tx\n"
         "mov dx, DATA\nmov al, bl\nout dx, al\n"
         "cmp bl, END\njne next\n"
         "mov dx, LSR\n"
         "drain: in al, dx\ntest al, TX_EMPTY\njz drain\n"
         "cli\nhlt\n";
}

struct LineCase {
  const char* name;
  board::Pacing pacing;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ProcessorTimeLineTest : public testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-ptime-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    lineEnd_ = ends[0];
    peer_ = ends[1];
    std::string error;
    const auto setting = board::ParseLineSetting("fd:" + std::to_string(lineEnd_), error);
    ASSERT_TRUE(setting) << error;
    endpoint_ = board::SerialEndpoint::Open(*setting, "COM1", error);
    ASSERT_NE(endpoint_, nullptr) << error;
    board::BoardConfig config;
    config.driveDir = folder_;
    board_ = std::make_unique<board::Board>(config);
    ASSERT_NE(board::AttachUart(*board_, kCom1, endpoint_->NewBackend()), nullptr);
  }
  void TearDown() override {
    board_.reset();
    endpoint_.reset();
    for (const int fd : {peer_, lineEnd_}) {
      if (fd >= 0) ::close(fd);
    }
    std::filesystem::remove_all(folder_);
  }

  std::string folder_;
  int lineEnd_ = -1;
  int peer_ = -1;
  std::unique_ptr<board::SerialEndpoint> endpoint_;
  std::unique_ptr<board::Board> board_;
};

TEST_P(ProcessorTimeLineTest, polling_guest_echoes_what_the_peer_sends) {
  const std::vector<std::uint8_t> code = cputest::AssembleFlat(EchoGuest(board::FindUartPort(kCom1)->base));
  std::copy(code.begin(), code.end(), board_->Memory().Data() + kCodeAddress);
  board::X86Cpu cpu(board_->Memory(), board_->Bus());
  cpu.ConnectInterruptController(board_->Pic());
  cpu.DriveBoardTime(board_->Clock(), board_->Loop(), {.pacing = GetParam().pacing});
  ASSERT_TRUE(cpu.CallWithStack(kCodeAddress, kStackTop, 0, false));
  board::CpuRunResult result;
  std::thread runner([&] { result = cpu.Run(); });

  const std::string sent = "echo me, board\n";
  ASSERT_EQ(::write(peer_, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  std::string echoed;
  char buffer[64];
  while (echoed.size() < sent.size()) {
    pollfd ready{peer_, POLLIN, 0};
    if (::poll(&ready, 1, kPatienceMs) <= 0) break;
    const ssize_t n = ::read(peer_, buffer, sizeof buffer);
    if (n <= 0) break;
    echoed.append(buffer, static_cast<std::size_t>(n));
  }
  if (echoed.size() < sent.size()) cpu.RequestStop();  // a failure, not a hang
  runner.join();
  EXPECT_EQ(echoed, sent);
  EXPECT_EQ(result.stop, board::CpuStop::kHalted) << result.detail;
  if (GetParam().pacing == board::Pacing::kHostLine) {
    EXPECT_LE(board_->Clock().NowNanos(), board_->Clock().HostNanos());
  }
}

INSTANTIATE_TEST_SUITE_P(Pacings, ProcessorTimeLineTest,
                         testing::Values(LineCase{"paced", board::Pacing::kHostLine},
                                         LineCase{"closed", board::Pacing::kClosed}),
                         [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

}  // namespace
