// Faults of a serial line: the setting's fault options, the fault streams on
// their own (rates, one bit per error, the seed, the dead spans), and the
// faults where bytes cross a socket line through the UART, both ways.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <future>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "board/clock.h"
#include "board/line/backend.h"
#include "board/line/faults.h"
#include "board/line/setting.h"
#include "board/uart16550.h"
#include "tests/serial/uart_test_support.h"

namespace {

using board::DeadSpan;
using board::LineFaults;
using board::LineFaultSettings;
using Bytes = std::vector<std::uint8_t>;

// --- Grammar ---

struct FaultCase {
  const char* name;
  const char* text;
  bool valid;
  LineFaultSettings expected{};
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultSettingTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultSettingTest, parses_or_names_the_fault) {
  const FaultCase& c = GetParam();
  std::string error;
  const auto setting = board::ParseLineSetting(c.text, error);
  ASSERT_EQ(setting.has_value(), c.valid) << error;
  if (!c.valid) {
    EXPECT_FALSE(error.empty());
    return;
  }
  const LineFaultSettings& got = setting->faults;
  EXPECT_DOUBLE_EQ(got.errorRate, c.expected.errorRate);
  EXPECT_DOUBLE_EQ(got.lossRate, c.expected.lossRate);
  EXPECT_EQ(got.seed, c.expected.seed);
  ASSERT_EQ(got.dead.size(), c.expected.dead.size());
  for (std::size_t i = 0; i < got.dead.size(); ++i) {
    EXPECT_DOUBLE_EQ(got.dead[i].atSeconds, c.expected.dead[i].atSeconds);
    EXPECT_DOUBLE_EQ(got.dead[i].forSeconds, c.expected.dead[i].forSeconds);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, FaultSettingTest,
    ::testing::Values(
        FaultCase{"none_given", "fd:3", true, {}},
        FaultCase{"every_fault", "tcp::4555,server,errors=1e-4,loss=0.00001,dead=20+3,seed=7", true,
                  {1e-4, 1e-5, {{20, 3}}, 7}},
        FaultCase{"dead_twice_with_fractions", "fd:3,dead=1.5+0.25,dead=60+60", true, {0, 0, {{1.5, 0.25}, {60, 60}}, 0}},
        FaultCase{"with_log_and_strict", "fd:3,log=/tmp/x,errors=0.5,strict", true, {0.5, 0, {}, 0}},
        FaultCase{"rate_one", "fd:3,errors=1", false},
        FaultCase{"rate_negative", "fd:3,loss=-0.1", false},
        FaultCase{"rate_not_a_number", "fd:3,errors=often", false},
        FaultCase{"rate_empty", "fd:3,errors=", false},
        FaultCase{"dead_without_length", "fd:3,dead=20", false},
        FaultCase{"dead_of_no_time", "fd:3,dead=20+0", false},
        FaultCase{"dead_before_power_on", "fd:3,dead=-1+3", false},
        FaultCase{"seed_negative", "fd:3,seed=-1", false},
        FaultCase{"unknown_key", "fd:3,noise=1e-3", false}),
    ::testing::PrintToStringParamName());

// --- The fault streams ---

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  return bytes;
}

Bytes Crossed(LineFaults& faults, LineFaults::Direction direction, Bytes bytes) {
  bytes.resize(faults.Apply(direction, bytes.data(), bytes.size()));
  return bytes;
}

constexpr std::size_t kManyBytes = 1000000;

// Errors flip exactly one bit of a byte, at the rate asked for (within five
// standard deviations), and never change the count.
TEST(LineFaultStreamTest, errors_flip_one_bit_at_the_rate_asked) {
  constexpr double kRate = 1e-3;
  LineFaults faults({kRate, 0, {}, 11});
  const Bytes sent = Pattern(kManyBytes);
  const Bytes got = Crossed(faults, LineFaults::Direction::kToBoard, sent);
  ASSERT_EQ(got.size(), sent.size());
  std::size_t flipped = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const int bits = std::popcount(static_cast<unsigned>(sent[i] ^ got[i]));
    ASSERT_LE(bits, 1) << "byte " << i;
    flipped += static_cast<std::size_t>(bits);
  }
  const double expected = kRate * kManyBytes;
  EXPECT_NEAR(static_cast<double>(flipped), expected, 5 * std::sqrt(expected));
}

TEST(LineFaultStreamTest, losses_drop_bytes_at_the_rate_asked_and_keep_the_order) {
  constexpr double kRate = 1e-3;
  LineFaults faults({0, kRate, {}, 12});
  Bytes sent(kManyBytes);
  std::iota(sent.begin(), sent.end(), 0);  // wraps every 256 bytes
  Bytes got = Crossed(faults, LineFaults::Direction::kFromBoard, sent);
  const double expected = kRate * kManyBytes;
  EXPECT_NEAR(static_cast<double>(sent.size() - got.size()), expected, 5 * std::sqrt(expected));
  // What is left is a subsequence of what was sent.
  std::size_t at = 0;
  for (const std::uint8_t byte : got) {
    while (at < sent.size() && sent[at] != byte) ++at;
    ASSERT_LT(at, sent.size());
    ++at;
  }
}

// The same seed gives the same faults; another seed or the other direction
// gives others; a line without faults passes everything.
TEST(LineFaultStreamTest, faults_repeat_from_the_seed_and_differ_per_direction) {
  const LineFaultSettings settings{1e-2, 1e-2, {}, 99};
  LineFaults first(settings);
  LineFaults second(settings);
  LineFaults other({1e-2, 1e-2, {}, 100});
  const Bytes sent = Pattern(100000);
  const Bytes a = Crossed(first, LineFaults::Direction::kToBoard, sent);
  EXPECT_EQ(Crossed(second, LineFaults::Direction::kToBoard, sent), a);
  EXPECT_NE(Crossed(other, LineFaults::Direction::kToBoard, sent), a);
  EXPECT_NE(Crossed(first, LineFaults::Direction::kFromBoard, sent), a);
  LineFaults clean({});
  EXPECT_EQ(Crossed(clean, LineFaults::Direction::kToBoard, sent), sent);
}

TEST(LineFaultStreamTest, dead_spans_cover_from_their_start_to_their_end) {
  const LineFaults faults({0, 0, {DeadSpan{2, 3}, DeadSpan{10, 0.5}}, 0});
  EXPECT_FALSE(faults.Dead(1999999));
  EXPECT_TRUE(faults.Dead(2000000));
  EXPECT_TRUE(faults.Dead(4999999));
  EXPECT_FALSE(faults.Dead(5000000));
  EXPECT_TRUE(faults.Dead(10200000));
  EXPECT_FALSE(faults.Dead(10500000));
}

// --- Where bytes cross ---

constexpr double kTimeScale = 10;

class FaultyLine {
 public:
  explicit FaultyLine(const std::string& options) : clock_(kTimeScale) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    std::string error;
    const auto setting = board::ParseLineSetting("fd:" + std::to_string(ends_[1]) + options, error);
    EXPECT_TRUE(setting) << error;
    endpoint_ = board::SerialEndpoint::Open(*setting, "COM1", error);
    EXPECT_TRUE(endpoint_) << error;
    uart_ = std::make_unique<board::Uart16550>(board::kUartPorts[0], clock_, nullptr);
    uart_->Connect(endpoint_->NewBackend());
    // The line's own time (its dead spans) starts during Connect, at the latest now.
    connectedMs_ = clock_.NowMs();
    serial_test::SetLine(*uart_, 1, board::uart::kLcr8N1);
  }
  ~FaultyLine() {
    uart_.reset();
    endpoint_.reset();
    for (const int fd : ends_) close(fd);
  }
  FaultyLine(const FaultyLine&) = delete;
  FaultyLine& operator=(const FaultyLine&) = delete;

  void HostWrites(const Bytes& bytes) const {
    ASSERT_EQ(write(ends_[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What reaches the host within a quiet spell of host time.
  [[nodiscard]] Bytes HostReads(std::chrono::milliseconds quiet) const {
    Bytes got;
    for (;;) {
      pollfd ready{ends_[0], POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(quiet.count())) != 1) return got;
      std::uint8_t chunk[4096];
      const ssize_t n = read(ends_[0], chunk, sizeof chunk);
      if (n <= 0) return got;
      got.insert(got.end(), chunk, chunk + n);
    }
  }
  board::Uart16550& Uart() { return *uart_; }
  const board::Clock& BoardClock() const { return clock_; }
  [[nodiscard]] std::uint32_t ConnectedMs() const { return connectedMs_; }

 private:
  board::Clock clock_;
  int ends_[2] = {-1, -1};
  std::unique_ptr<board::SerialEndpoint> endpoint_;
  std::unique_ptr<board::Uart16550> uart_;
  std::uint32_t connectedMs_ = 0;
};

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Both directions carry exactly the faults their own stream of the line's
// seed makes: flipped and lost bytes, reproducible from the seed alone.
TEST(FaultyLineTest, each_direction_spoils_bytes_as_its_seeded_stream_does) {
  const LineFaultSettings settings{0.05, 0.05, {}, 5};
  FaultyLine line(",errors=0.05,loss=0.05,seed=5");
  LineFaults expected(settings);
  const Bytes toBoard = Pattern(600);
  const Bytes fromBoard = Pattern(500);
  const Bytes toBoardArrives = Crossed(expected, LineFaults::Direction::kToBoard, toBoard);
  const Bytes fromBoardArrives = Crossed(expected, LineFaults::Direction::kFromBoard, fromBoard);
  ASSERT_NE(toBoardArrives, toBoard);
  ASSERT_NE(fromBoardArrives, fromBoard);

  line.HostWrites(toBoard);
  EXPECT_EQ(serial_test::ReceivePolled(line.Uart(), toBoardArrives.size()), Text(toBoardArrives));
  // Read while the board sends: a socket fills up with one-byte writes long
  // before their bytes add up to its size.
  auto arrived = std::async(std::launch::async, [&line] { return line.HostReads(std::chrono::milliseconds(1000)); });
  serial_test::SendPolled(line.Uart(), Text(fromBoard));
  EXPECT_EQ(arrived.get(), fromBoardArrives);
}

// A pulled cable: nothing passes either way while the line is dead, and
// everything once it is back.
TEST(FaultyLineTest, a_dead_line_passes_nothing_either_way_until_its_span_ends) {
  constexpr std::uint32_t kDeadEndsMs = 3000;
  FaultyLine line(",dead=0+3");
  line.HostWrites(Pattern(100));
  serial_test::SendPolled(line.Uart(), "lost on the way");
  EXPECT_TRUE(line.HostReads(std::chrono::milliseconds(100)).empty());
  EXPECT_EQ(serial_test::ReceivePolled(line.Uart(), 1, std::chrono::seconds(0)), "");

  while (line.BoardClock().NowMs() < line.ConnectedMs() + kDeadEndsMs) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(serial_test::ReceivePolled(line.Uart(), 1, std::chrono::seconds(0)), "") << "a byte of the dead span";
  line.HostWrites({'o', 'k'});
  EXPECT_EQ(serial_test::ReceivePolled(line.Uart(), 2), "ok");
  serial_test::SendPolled(line.Uart(), "back");
  EXPECT_EQ(Text(line.HostReads(std::chrono::milliseconds(500))), "back");
}

}  // namespace
