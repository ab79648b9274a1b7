// The 8254 interval timer on an event loop of its own. Every check is made
// against board time, read before and after each step, so a slow or busy
// host only widens the window a count may fall in: counter 0's edges come
// one a period, never early, and none is lost when the loop runs late; a
// count read back (or latched) is the one board time says; the control
// words the model refuses or leaves idle stop nothing they should not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/clock.h"
#include "board/event_loop.h"
#include "board/io_bus.h"
#include "board/pit8254.h"
#include "board/pit8254_regs.h"
#include "board/pit_port.h"
#include "tests/eventually.h"

namespace {

using testwait::Eventually;

using namespace std::chrono_literals;
namespace pit = board::pit;

constexpr double kNanosPerSecond = 1e9;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr int kBitsPerByte = 8;

double PeriodNanos(std::uint32_t count) { return count * kNanosPerSecond / pit::kInputClockHz; }

// Whole input clocks in a span of board time (0 for a span that is not one).
std::uint64_t ClocksIn(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::floor((to - from) * (pit::kInputClockHz / kNanosPerSecond)));
}

// The board time around an action: it happened at some moment in [before, after].
struct Window {
  std::uint64_t before;
  std::uint64_t after;
};

// The timer alone, its IRQ line recorded, on a clock of the given scale.
class PitTest : public testing::Test {
 protected:
  void Build(double scale) {
    clock_ = std::make_unique<board::Clock>(scale);
    loop_ = std::make_unique<board::EventLoop>(*clock_);
    pit_ = std::make_unique<board::Pit8254>(*loop_, [this](bool level) {
      std::lock_guard hold(lock_);
      levels_.push_back(level);
    });
  }
  void TearDown() override {
    pit_.reset();
    loop_.reset();
  }

  // Writes a control word and then a count as its access mode asks.
  Window Program(int counter, std::uint8_t access, std::uint8_t mode, std::uint16_t count) {
    pit_->Write8(pit::kControl, pit::ControlWord(counter, access, mode));
    const auto port = static_cast<std::uint16_t>(counter);
    const auto low = static_cast<std::uint8_t>(count & kByteMask);
    const auto high = static_cast<std::uint8_t>(count >> kBitsPerByte);
    // The count takes effect with its last byte.
    if (access == pit::kAccessLowHigh) pit_->Write8(port, low);
    Window window{loop_->NowNanos(), 0};
    pit_->Write8(port, access == pit::kAccessLow ? low : high);
    window.after = loop_->NowNanos();
    return window;
  }
  std::uint16_t ReadLowHigh(int counter) {
    const std::uint8_t low = pit_->Read8(static_cast<std::uint16_t>(counter));
    return static_cast<std::uint16_t>(low | (pit_->Read8(static_cast<std::uint16_t>(counter)) << kBitsPerByte));
  }
  std::vector<bool> Levels() {
    std::lock_guard hold(lock_);
    return levels_;
  }
  std::uint64_t RisingEdges() {
    std::lock_guard hold(lock_);
    return static_cast<std::uint64_t>(std::count(levels_.begin(), levels_.end(), true));
  }

  // Counts counter 0's edges up to board time `until` once the timer has
  // given every edge due by then, and checks them against the schedule that
  // starts somewhere in `loaded`: at least the edges whole periods fit in,
  // at most those that could have come by the moment of counting.
  void ExpectEdgesMatchPeriod(Window loaded, std::uint64_t until, double period) {
    ASSERT_TRUE(Eventually([&] { return pit_->NextTickNanos() > until; })) << "edges stopped coming";
    // Stopped (a mode waiting for a GATE that never rises leaves counter 0
    // idle), so the counts hold still.
    pit_->Write8(pit::kControl, pit::ControlWord(0, pit::kAccessLowHigh, pit::kModeOneShot));
    const std::uint64_t now = loop_->NowNanos();
    const std::uint64_t edges = RisingEdges();
    EXPECT_GE(edges, static_cast<std::uint64_t>(std::floor((until - loaded.after) / period)));
    EXPECT_LE(edges, static_cast<std::uint64_t>(std::floor((now - loaded.before) / period)));
    EXPECT_EQ(pit_->Ticks(), edges);
      // Each edge is a raise then a lower: the line ends low.
    const std::vector<bool> levels = Levels();
    for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(levels[i], i % 2 == 0) << "level " << i;
  }

  std::unique_ptr<board::Clock> clock_;
  std::unique_ptr<board::EventLoop> loop_;
  std::unique_ptr<board::Pit8254> pit_;
  std::mutex lock_;
  std::vector<bool> levels_;
};

struct PeriodCase {
  std::string name;
  std::uint8_t access;
  std::uint8_t mode;     // as written in the control word
  std::uint16_t written;
  std::uint32_t count;   // the period in input clocks
};
std::ostream& operator<<(std::ostream& out, const PeriodCase& c) { return out << c.name; }

class PitPeriodTest : public PitTest, public testing::WithParamInterface<PeriodCase> {
 protected:
  void SetUp() override {
    // About a millisecond of host time a period, whatever the count.
    Build(std::max(1.0, PeriodNanos(GetParam().count) / 1e6));
  }
};

constexpr int kPeriods = 40;

TEST_P(PitPeriodTest, counter_0_gives_one_edge_a_period_in_board_time) {
  const PeriodCase& c = GetParam();
  const Window loaded = Program(0, c.access, c.mode, c.written);
  const double period = PeriodNanos(c.count);
  const auto until = static_cast<std::uint64_t>(loaded.after + (kPeriods + 0.5) * period);
  ExpectEdgesMatchPeriod(loaded, until, period);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PitPeriodTest,
    testing::Values(PeriodCase{"rate_generator_1_khz", pit::kAccessLowHigh, pit::kModeRateGenerator, 1193, 1193},
                    PeriodCase{"square_wave_100_hz", pit::kAccessLowHigh, pit::kModeSquareWave, 11932, 11932},
                    PeriodCase{"square_wave_odd_count", pit::kAccessLowHigh, pit::kModeSquareWave, 4771, 4771},
                    PeriodCase{"count_0_is_65536", pit::kAccessLowHigh, pit::kModeRateGenerator, 0, pit::kMaxCount},
                    PeriodCase{"low_byte_only", pit::kAccessLow, pit::kModeSquareWave, 200, 200},
                    PeriodCase{"high_byte_only", pit::kAccessHigh, pit::kModeRateGenerator, 0x1000, 0x1000},
                    PeriodCase{"mode_6_is_the_rate_generator", pit::kAccessLowHigh,
                               pit::kModeRateGenerator | pit::kModeAliasBit, 2386, 2386},
                    PeriodCase{"mode_7_is_the_square_wave", pit::kAccessLowHigh,
                               pit::kModeSquareWave | pit::kModeAliasBit, 2386, 2386}),
    testing::PrintToStringParamName());

// The loop is held up for many periods: every edge that fell due meanwhile
// still comes, in order, and the schedule goes on from where it was.
TEST_F(PitTest, edges_due_while_the_loop_is_held_up_all_come) {
  constexpr std::uint32_t kCount = 1193;
  Build(PeriodNanos(kCount) / 1e6);
  const Window loaded = Program(0, pit::kAccessLowHigh, pit::kModeRateGenerator, kCount);
  const board::EventLoop::Id blocker = loop_->AddTimer([] { std::this_thread::sleep_for(30ms); });
  loop_->Arm(blocker, loaded.after);
  const double period = PeriodNanos(kCount);
  const auto until = static_cast<std::uint64_t>(loaded.after + (2 * kPeriods + 0.5) * period);
  ExpectEdgesMatchPeriod(loaded, until, period);
  loop_->Remove(blocker);
}

struct ReadCase {
  std::string name;
  std::uint8_t mode;
  std::uint16_t count;
  std::uint32_t start;  // the first value the counter holds
  std::uint32_t step;   // what one input clock takes off it
};
std::ostream& operator<<(std::ostream& out, const ReadCase& c) { return out << c.name; }

// Board time crawls (about one input clock per host millisecond), so the
// counter is read long before it wraps.
constexpr double kCrawl = 1e-3;

class PitReadTest : public PitTest, public testing::WithParamInterface<ReadCase> {
 protected:
  void SetUp() override { Build(kCrawl); }

  // The value a read in `read` may show, for a count loaded in `loaded`.
  void ExpectValue(std::uint16_t value, Window loaded, Window read) {
    const ReadCase& c = GetParam();
    const std::uint64_t fewest = ClocksIn(loaded.after, read.before);
    const std::uint64_t most = ClocksIn(loaded.before, read.after);
    EXPECT_LE(value, c.start - c.step * fewest);
    EXPECT_GE(value, c.start - c.step * most);
    EXPECT_EQ((c.start - value) % c.step, 0u) << value;
  }
};

TEST_P(PitReadTest, reads_the_count_board_time_gives) {
  const Window loaded = Program(2, pit::kAccessLowHigh, GetParam().mode, GetParam().count);
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(20ms);  // a good many clocks
    const std::uint64_t before = loop_->NowNanos();
    const std::uint16_t value = ReadLowHigh(2);
    ExpectValue(value, loaded, {before, loop_->NowNanos()});
  }
}

// A latched count holds while the counter runs on, through a second latch
// command, until it has been read; then reads follow the counter again.
TEST_P(PitReadTest, latch_holds_the_count_until_it_is_read) {
  const Window loaded = Program(1, pit::kAccessLowHigh, GetParam().mode, GetParam().count);
  std::this_thread::sleep_for(20ms);
  const std::uint64_t before = loop_->NowNanos();
  pit_->Write8(pit::kControl, pit::LatchCommand(1));
  const Window latch{before, loop_->NowNanos()};
  std::this_thread::sleep_for(20ms);
  pit_->Write8(pit::kControl, pit::LatchCommand(1));
  std::this_thread::sleep_for(20ms);
  const std::uint16_t latched = ReadLowHigh(1);
  ExpectValue(latched, loaded, latch);
  // 20 ms of host time is at least 23 clocks at this scale.
  const std::uint16_t live = ReadLowHigh(1);
  EXPECT_LT(live, latched);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PitReadTest,
    testing::Values(ReadCase{"rate_generator", pit::kModeRateGenerator, 50000, 50000, 1},
                    ReadCase{"square_wave_even_count", pit::kModeSquareWave, 50000, 50000, 2},
                    ReadCase{"square_wave_odd_count", pit::kModeSquareWave, 50001, 50000, 2},
                    ReadCase{"terminal_count", pit::kModeTerminalCount, 50000, 50000, 1}),
    testing::PrintToStringParamName());

// A word asking for BCD counting is refused (counter 0 keeps its program);
// a mode the model does not count in stops counter 0 and keeps the count
// written; the low-then-high access reads the low byte first.
TEST_F(PitTest, refused_and_idle_control_words) {
  Build(kCrawl);
  (void)Program(0, pit::kAccessLowHigh, pit::kModeRateGenerator, 50000);
  const std::uint64_t next = pit_->NextTickNanos();
  ASSERT_NE(next, board::EventLoop::kNever);
  pit_->Write8(pit::kControl, pit::ControlWord(0, pit::kAccessLow, pit::kModeSquareWave) | pit::kBcd);
  EXPECT_EQ(pit_->NextTickNanos(), next);

  (void)Program(0, pit::kAccessLowHigh, pit::kModeOneShot, 0x1234);
  EXPECT_EQ(pit_->NextTickNanos(), board::EventLoop::kNever);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pit_->Read8(pit::kCounter0), 0x34);
  EXPECT_EQ(pit_->Read8(pit::kCounter0), 0x12);
  EXPECT_EQ(pit_->Read8(pit::kControl), board::IoBus::kOpenBus);  // the control port is write-only
}

// Mode 0: the output rises once, the count's clocks after it was written,
// and the counter goes on down past 0 from 0xFFFF; a new count arms it again.
TEST_F(PitTest, terminal_count_rises_once_and_counts_on_through_zero) {
  constexpr std::uint16_t kCount = 10;
  Build(kCrawl);
  for (std::uint64_t round = 1; round <= 2; ++round) {
    const Window loaded = Program(0, pit::kAccessLowHigh, pit::kModeTerminalCount, kCount);
    const std::uint64_t edge = pit_->NextTickNanos();
    const auto countNanos = static_cast<std::uint64_t>(std::ceil(PeriodNanos(kCount)));
    EXPECT_GE(edge + 1, loaded.before + countNanos);
    EXPECT_LE(edge, loaded.after + countNanos + 1);
    ASSERT_TRUE(Eventually([&] { return pit_->Ticks() == round; })) << "no edge";
    std::this_thread::sleep_for(20ms);  // a good many clocks past the edge
    EXPECT_EQ(pit_->NextTickNanos(), board::EventLoop::kNever);
    const std::uint64_t before = loop_->NowNanos();
    pit_->Write8(pit::kControl, pit::LatchCommand(0));
    const std::uint64_t after = loop_->NowNanos();
    const std::uint16_t value = ReadLowHigh(0);
    EXPECT_GE(value, static_cast<std::uint16_t>(kCount - ClocksIn(loaded.before, after)));
    EXPECT_LE(value, static_cast<std::uint16_t>(kCount - ClocksIn(loaded.after, before)));
    EXPECT_GT(value, kCount) << "the count did not go on past 0";
  }
  EXPECT_EQ(pit_->Ticks(), 2u);
  EXPECT_EQ(Levels(), (std::vector<bool>{true, false, true, false}));
}

// On a board: the timer answers at 0x40..0x43 and counter 0 drives the
// 8259's line 0.
TEST(PitOnBoard, attached_timer_raises_irq_0) {
  char pattern[] = "/tmp/mr417-pit-XXXXXX";
  const std::string folder = ::mkdtemp(pattern);
  {
    board::BoardConfig config;
    config.driveDir = folder;
    config.ramMb = 1;
    config.timeScale = 100;
    board::Board board(config);
    board::Pit8254* timer = board::AttachPit(board);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(board.Find<board::Pit8254>(), timer);
    board::IoBus& bus = board.Bus();
    bus.Write8(pit::kBasePort + pit::kControl,
               pit::ControlWord(0, pit::kAccessLowHigh, pit::kModeRateGenerator));
    constexpr std::uint16_t kOneKilohertz = 1193;
    bus.Write8(pit::kBasePort + pit::kCounter0, kOneKilohertz & kByteMask);
    bus.Write8(pit::kBasePort + pit::kCounter0, kOneKilohertz >> kBitsPerByte);
    EXPECT_TRUE(Eventually([&] { return (board.Pic().Requests() & (1u << pit::kSystemTimerIrq)) != 0; }));
    EXPECT_GE(timer->Ticks(), 1u);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
