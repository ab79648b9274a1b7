// The line's pace with the loader's driver at both ends of a real chain:
// host socket, byte pump, 16550 model, interrupt delivery, driver. However
// late any of those threads run, a burst the peer (or the driver) had ready
// crosses as one back-to-back run of exactly one character time per byte
// (10 bits at 8N1) in board time, in either direction and at time scales
// where the host keeps up with the line and where it cannot.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "board/board.h"
#include "board/line/backend.h"
#include "board/line/setting.h"
#include "board/uart16550_regs.h"
#include "board/uart_ports.h"
#include "serial/com_port.h"

namespace {

using namespace std::chrono_literals;

constexpr int kBaud = 115200;
constexpr std::size_t kBurst = 3000;  // fits the driver's receive ring: no reader races the line
constexpr std::uint64_t kBitsPer8N1 = 10;
// Generous host-time limit for a burst to get through a loaded machine.
constexpr auto kHostLimit = 60s;

enum class Direction { kToLoader, kFromLoader };

struct PaceCase {
  const char* name;
  Direction direction;
  double scale;
};
void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

std::string Pattern(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('0' + i % 75));
  return text;
}

class LinePaceTest : public ::testing::TestWithParam<PaceCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-pace-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    peer_ = ends[1];
    std::string error;
    const auto setting = board::ParseLineSetting("fd:" + std::to_string(ends[0]), error);
    ASSERT_TRUE(setting) << error;
    endpoint_ = board::SerialEndpoint::Open(*setting, "COM1", error);
    ASSERT_NE(endpoint_, nullptr) << error;
    lineEnd_ = ends[0];
    board::BoardConfig config;
    config.driveDir = folder_;
    config.timeScale = GetParam().scale;
    board_ = std::make_unique<board::Board>(config);
    uart_ = board::AttachUart(*board_, 1, endpoint_->NewBackend());
    port_ = OpenComPort(1, kBaud);
    ASSERT_NE(port_, nullptr);
  }
  void TearDown() override {
    CloseComPort(port_);
    board_.reset();
    endpoint_.reset();
    for (int fd : {peer_, lineEnd_}) {
      if (fd >= 0) ::close(fd);
    }
    std::filesystem::remove_all(folder_);
  }

  // Host to loader: the whole burst waits in the socket before the pump reads it.
  std::string SendToLoader(const std::string& text) {
    EXPECT_EQ(::write(peer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string got;
    std::string buffer(text.size(), '\0');
    const auto deadline = std::chrono::steady_clock::now() + kHostLimit;
    while (got.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
      const int n = ReadComPort(port_, buffer.data(), static_cast<int>(buffer.size()));
      if (n == 0) std::this_thread::sleep_for(1ms);
      got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return got;
  }

  // Loader to host: one write that the transmit ring holds whole.
  std::string SendFromLoader(const std::string& text) {
    EXPECT_EQ(WriteComPort(port_, text.data(), static_cast<int>(text.size())), static_cast<int>(text.size()));
    std::string got;
    char buffer[512];
    const auto deadline = std::chrono::steady_clock::now() + kHostLimit;
    while (got.size() < text.size() && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{peer_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const ssize_t n = ::read(peer_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  std::string folder_;
  int peer_ = -1;
  int lineEnd_ = -1;
  std::unique_ptr<board::SerialEndpoint> endpoint_;
  std::unique_ptr<board::Board> board_;
  board::Uart16550* uart_ = nullptr;
  CComPort* port_ = nullptr;
};

TEST_P(LinePaceTest, burst_crosses_back_to_back_at_the_programmed_rate) {
  const PaceCase& c = GetParam();
  const std::uint64_t character = uart_->CharacterNanos();
  const std::uint64_t bitNanos = board::uart::kClocksPerBit * 1'000'000'000ull / board::uart::kInputClockHz;
  EXPECT_NEAR(static_cast<double>(character), static_cast<double>(kBitsPer8N1 * bitNanos), 1.0 * kBitsPer8N1);

  const std::string text = Pattern(kBurst);
  const bool toLoader = c.direction == Direction::kToLoader;
  EXPECT_EQ(toLoader ? SendToLoader(text) : SendFromLoader(text), text);

  const board::Uart16550::LineRun run = toLoader ? uart_->ReceiveRun() : uart_->TransmitRun();
  EXPECT_EQ(run.bytes, kBurst) << "the line paused inside the burst";
  EXPECT_EQ(run.endNanos - run.beginNanos, run.bytes * character) << "board time of " << run.bytes << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Scales, LinePaceTest,
    ::testing::Values(PaceCase{"to_loader_scale1", Direction::kToLoader, 1.0},
                      PaceCase{"from_loader_scale1", Direction::kFromLoader, 1.0},
                      PaceCase{"to_loader_scale5", Direction::kToLoader, 5.0},
                      PaceCase{"from_loader_scale5", Direction::kFromLoader, 5.0},
                      // Faster than the host can move single bytes between threads: the
                      // burst waits whole in the socket, so the pump has it at once. The
                      // other direction at this scale depends on how soon the host runs the
                      // transmitter's thread, which no test may rely on.
                      PaceCase{"to_loader_scale200", Direction::kToLoader, 200.0}),
    ::testing::PrintToStringParamName());

}  // namespace
