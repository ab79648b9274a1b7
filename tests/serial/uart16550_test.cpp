// The 16550 model's register file, interrupt output and line timing.
//
// Register scenarios cover: each interrupt cause alone and under every
// higher one (line status > received data > transmitter empty > modem
// status), causes whose enable bit is off giving way to lower ones, each
// cause's clearing access, the transmitter cause surviving an IIR read that
// named another cause, THR writes and ETBEI re-enabling, and OUT2 gating the
// line to the 8259. Timing covers several divisors and frame formats
// (including 1.5 stop bits) at time scales above and below 1, and where a
// byte starts: after the one before when it was ready, else when offered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "board/uart16550.h"
#include "board/uart16550_regs.h"
#include "tests/serial/uart_test_support.h"

namespace {

using namespace board::uart;
using board::Uart16550;

constexpr std::uint8_t kPeerReady = kMsrCts | kMsrDsr | kMsrDcd;  // the model's power-on inputs

// --- Register scenarios ---

enum class Op { kWrite, kRead, kReceive, kModemInputs };
struct Step {
  Op op;
  std::uint16_t reg = 0;
  std::uint8_t value = 0;
};
Step W(std::uint16_t reg, std::uint8_t value) { return {Op::kWrite, reg, value}; }
Step R(std::uint16_t reg) { return {Op::kRead, reg, 0}; }
Step Rx(char byte) { return {Op::kReceive, 0, static_cast<std::uint8_t>(byte)}; }
Step Modem(std::uint8_t inputs) { return {Op::kModemInputs, 0, inputs}; }

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  std::uint8_t iir;  // what IIR reads at the end
  bool line;         // the level the 8259 sees
  double scale = 1000.0;
};
void PrintTo(const Scenario& c, std::ostream* os) { *os << c.name; }

class RegisterScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(RegisterScenarioTest, ends_with_expected_cause_and_line) {
  const Scenario& scenario = GetParam();
  board::Clock clock(scenario.scale);
  std::atomic<bool> line{false};
  Uart16550 uart(board::kUartPorts[0], clock, [&](bool level) { line = level; });
  // Strict, so that a second received byte lands (with an overrun) at once.
  uart.SetReceiveMode(Uart16550::ReceiveMode::kStrict);
  for (const Step& step : scenario.steps) {
    switch (step.op) {
      case Op::kWrite: uart.Write8(step.reg, step.value); break;
      case Op::kRead: (void)uart.Read8(step.reg); break;
      case Op::kReceive: ASSERT_TRUE(uart.Receive(step.value)); break;
      case Op::kModemInputs: uart.SetModemInputs(step.value); break;
    }
  }
  EXPECT_EQ(line.load(), scenario.line);
  EXPECT_EQ(uart.IrqLevel(), scenario.line);
  EXPECT_EQ(uart.Read8(kIir), scenario.iir);
}

const Step kOut2 = W(kMcr, kMcrDtr | kMcrRts | kMcrOut2);

INSTANTIATE_TEST_SUITE_P(
    Priorities, RegisterScenarioTest,
    ::testing::Values(
        Scenario{"causes_present_but_none_enabled", {kOut2, Rx('a'), Modem(0)}, kIirNoPending, false},
        Scenario{"line_status_outranks_all",
                 {kOut2, W(kIer, kIerMask), Rx('a'), Rx('b'), Modem(0)}, kIirLineStatus, true},
        Scenario{"received_data_outranks_transmitter_and_modem",
                 {kOut2, W(kIer, kIerMask), Rx('a'), Modem(0)}, kIirRxData, true},
        Scenario{"transmitter_outranks_modem", {kOut2, W(kIer, kIerMask), Modem(0)}, kIirThrEmpty, true},
        Scenario{"modem_status_last", {kOut2, W(kIer, kIerMask), R(kIir), Modem(0)}, kIirModemStatus, true},
        Scenario{"disabled_causes_give_way_to_lower",
                 {kOut2, W(kIer, kIerThrEmpty | kIerModemStatus), Rx('a'), Rx('b'), Modem(0)}, kIirThrEmpty,
                 true},
        Scenario{"lsr_read_clears_line_status_not_data",
                 {kOut2, W(kIer, kIerLineStatus | kIerRxData), Rx('a'), Rx('b'), R(kLsr)}, kIirRxData, true},
        Scenario{"rbr_read_clears_data", {kOut2, W(kIer, kIerRxData), Rx('a'), R(kRbr)}, kIirNoPending, false},
        Scenario{"msr_read_clears_modem_status", {kOut2, W(kIer, kIerModemStatus), Modem(0), R(kMsr)},
                 kIirNoPending, false},
        Scenario{"ring_trailing_edge_is_a_change",
                 {kOut2, Modem(kPeerReady | kMsrRi), W(kIer, kIerModemStatus), R(kMsr), Modem(kPeerReady)},
                 kIirModemStatus, true},
        Scenario{"ring_leading_edge_is_not",
                 {kOut2, W(kIer, kIerModemStatus), Modem(kPeerReady | kMsrRi)}, kIirNoPending, false}),
    ::testing::PrintToStringParamName());

INSTANTIATE_TEST_SUITE_P(
    TransmitterCause, RegisterScenarioTest,
    ::testing::Values(
        Scenario{"iir_read_clears_it_when_it_is_the_cause", {kOut2, W(kIer, kIerThrEmpty), R(kIir)},
                 kIirNoPending, false},
        Scenario{"iir_read_naming_data_leaves_it",
                 {kOut2, W(kIer, kIerRxData | kIerThrEmpty), Rx('a'), R(kIir), R(kRbr)}, kIirThrEmpty, true},
        // At scale 1 and the slowest rate the first byte stays in the shift
        // register, so the second write leaves THR full.
        Scenario{"thr_write_clears_it",
                 {W(kLcr, kLcrDlab), W(kDll, 0), W(kDlm, 0), W(kLcr, kLcr8N1), kOut2, W(kIer, kIerThrEmpty),
                  W(kThr, 'a'), W(kThr, 'b')},
                 kIirNoPending, false, 1.0},
        Scenario{"reenabling_etbei_raises_it_again",
                 {kOut2, W(kIer, kIerThrEmpty), R(kIir), W(kIer, 0), W(kIer, kIerThrEmpty)}, kIirThrEmpty, true}),
    ::testing::PrintToStringParamName());

INSTANTIATE_TEST_SUITE_P(
    Out2Gate, RegisterScenarioTest,
    ::testing::Values(
        Scenario{"without_out2_the_line_stays_low",
                 {W(kMcr, kMcrDtr | kMcrRts | kMcrOut1), W(kIer, kIerRxData), Rx('a')}, kIirRxData, false},
        Scenario{"with_out2_the_line_follows", {kOut2, W(kIer, kIerRxData), Rx('a')}, kIirRxData, true},
        Scenario{"dropping_out2_lowers_a_pending_line",
                 {kOut2, W(kIer, kIerRxData), Rx('a'), W(kMcr, kMcrDtr)}, kIirRxData, false}),
    ::testing::PrintToStringParamName());

// --- Line timing in board time ---

struct RateCase {
  const char* name;
  std::uint16_t divisor;
  std::uint8_t lineControl;
  double bitsPerCharacter;  // start + data + parity + stop
  double scale;             // chosen so that one character takes about 1..2 ms of host time
};
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class LineRateTest : public ::testing::TestWithParam<RateCase> {
 protected:
  static constexpr std::size_t kBytes = 20;
  [[nodiscard]] double ExpectedMicros() const {
    const RateCase& rate = GetParam();
    return rate.bitsPerCharacter * kClocksPerBit * rate.divisor * 1e6 / kInputClockHz;
  }
  // Far more than the host needs, so only a gross rate error trips it.
  [[nodiscard]] double GenerousMicros() const {
    return 3 * kBytes * ExpectedMicros() + 500'000 * GetParam().scale;
  }
};

TEST_P(LineRateTest, transmits_no_faster_than_the_programmed_rate) {
  const RateCase& rate = GetParam();
  board::Clock clock(rate.scale);
  Uart16550 uart(board::kUartPorts[0], clock, nullptr);
  auto backend = std::make_unique<serial_test::RecordingBackend>(clock);
  serial_test::RecordingBackend& sent = *backend;
  uart.Connect(std::move(backend));
  serial_test::SetLine(uart, rate.divisor, rate.lineControl);
  EXPECT_NEAR(uart.CharacterMicros(), ExpectedMicros(), 0.01);

  std::string text;
  for (std::size_t i = 0; i < kBytes; ++i) text.push_back(static_cast<char>('A' + i));
  const std::uint64_t start = clock.NowMicros();
  serial_test::SendPolled(uart, text);
  ASSERT_EQ(sent.WaitFor(kBytes), text);
  const double elapsed = static_cast<double>(sent.TimeOf(kBytes - 1) - start);
  EXPECT_GE(elapsed, kBytes * ExpectedMicros() - 1);
  EXPECT_LE(elapsed, GenerousMicros());
  while (!(uart.Read8(kLsr) & kLsrTxEmpty)) std::this_thread::yield();
}

TEST_P(LineRateTest, receives_no_faster_than_the_programmed_rate) {
  const RateCase& rate = GetParam();
  board::Clock clock(rate.scale);
  Uart16550 uart(board::kUartPorts[0], clock, nullptr);
  serial_test::SetLine(uart, rate.divisor, rate.lineControl);

  std::string text;
  for (std::size_t i = 0; i < kBytes; ++i) text.push_back(static_cast<char>('a' + i));
  const std::uint64_t start = clock.NowMicros();
  std::thread line([&] {
    for (char c : text) ASSERT_TRUE(uart.Receive(static_cast<std::uint8_t>(c)));
  });
  const std::string received = serial_test::ReceivePolled(uart, kBytes);
  const double elapsed = static_cast<double>(clock.NowMicros() - start);
  line.join();
  EXPECT_EQ(received, text);
  EXPECT_GE(elapsed, kBytes * ExpectedMicros() - 1);
  EXPECT_LE(elapsed, GenerousMicros());
}

INSTANTIATE_TEST_SUITE_P(
    Rates, LineRateTest,
    ::testing::Values(RateCase{"b115200_8N1_board_slower_than_host", 1, kLcr8N1, 10, 0.05},
                      RateCase{"b9600_8N1", 12, kLcr8N1, 10, 1.0},
                      RateCase{"b1200_7E2_scale5", 96, 0x02 | kLcrTwoStopBits | kLcrParity, 11, 5.0},
                      RateCase{"b300_5N1p5_scale20", 384, 0x00 | kLcrTwoStopBits, 7.5, 20.0}),
    ::testing::PrintToStringParamName());

// --- Where a byte starts: after the one before, or when offered ---
//
// The host sleeps between the two bytes far longer than a character takes:
// a byte the peer (or the interrupt handler) had ready still follows the
// one before without a gap, so the line's board time never depends on when
// a thread got to run; only a real pause of the sender leaves a gap.

constexpr double kFastScale = 100.0;                     // one character at 115200 is under 1 us of host time
constexpr auto kLateThread = std::chrono::milliseconds(5);  // thousands of characters late

struct ReceiveStartCase {
  const char* name;
  bool peerPausedBetween;  // LineIdle() between the bytes
  std::uint64_t runBytes;  // bytes in the last back-to-back run
};
void PrintTo(const ReceiveStartCase& c, std::ostream* os) { *os << c.name; }

class ReceiveStartTest : public ::testing::TestWithParam<ReceiveStartCase> {};

TEST_P(ReceiveStartTest, second_byte_follows_or_starts_afresh) {
  const ReceiveStartCase& c = GetParam();
  board::Clock clock(kFastScale);
  Uart16550 uart(board::kUartPorts[0], clock, nullptr);
  serial_test::SetLine(uart, 1, kLcr8N1);
  ASSERT_TRUE(uart.Receive('a'));
  (void)uart.Read8(kRbr);
  std::this_thread::sleep_for(kLateThread);
  if (c.peerPausedBetween) uart.LineIdle();
  ASSERT_TRUE(uart.Receive('b'));
  EXPECT_EQ(uart.Read8(kRbr), 'b');
  const Uart16550::LineRun run = uart.ReceiveRun();
  EXPECT_EQ(run.bytes, c.runBytes);
  EXPECT_EQ(run.endNanos - run.beginNanos, c.runBytes * uart.CharacterNanos());
}

INSTANTIATE_TEST_SUITE_P(
    Offers, ReceiveStartTest,
    ::testing::Values(ReceiveStartCase{"byte_the_peer_had_ready_follows_at_once", false, 2},
                      ReceiveStartCase{"byte_after_a_pause_starts_when_offered", true, 1}),
    ::testing::PrintToStringParamName());

struct TransmitStartCase {
  const char* name;
  std::uint8_t interruptEnable;
  int iirReadsBeforeWrite;  // 1: the handler sees the transmitter cause; 2: it passes over it
  std::uint64_t runBytes;
};
void PrintTo(const TransmitStartCase& c, std::ostream* os) { *os << c.name; }

class TransmitStartTest : public ::testing::TestWithParam<TransmitStartCase> {};

TEST_P(TransmitStartTest, late_answer_to_the_interrupt_follows_other_writes_start_now) {
  const TransmitStartCase& c = GetParam();
  board::Clock clock(kFastScale);
  Uart16550 uart(board::kUartPorts[0], clock, nullptr);
  auto backend = std::make_unique<serial_test::RecordingBackend>(clock);
  serial_test::RecordingBackend& sent = *backend;
  uart.Connect(std::move(backend));
  serial_test::SetLine(uart, 1, kLcr8N1);
  uart.Write8(kIer, c.interruptEnable);
  uart.Write8(kThr, 'a');
  ASSERT_EQ(sent.WaitFor(1), "a");
  std::this_thread::sleep_for(kLateThread);
  for (int i = 0; i < c.iirReadsBeforeWrite; ++i) (void)uart.Read8(kIir);
  uart.Write8(kThr, 'b');
  ASSERT_EQ(sent.WaitFor(2), "ab");
  const Uart16550::LineRun run = uart.TransmitRun();
  EXPECT_EQ(run.bytes, c.runBytes);
  EXPECT_EQ(run.endNanos - run.beginNanos, c.runBytes * uart.CharacterNanos());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, TransmitStartTest,
    ::testing::Values(
        TransmitStartCase{"handler_answering_the_interrupt_follows_at_once", kIerThrEmpty, 1, 2},
        TransmitStartCase{"write_while_the_interrupt_is_latched_follows_at_once", kIerThrEmpty, 0, 2},
        TransmitStartCase{"handler_that_had_nothing_to_send_leaves_a_gap", kIerThrEmpty, 2, 1},
        TransmitStartCase{"polled_write_starts_when_written", 0, 0, 1}),
    ::testing::PrintToStringParamName());

// --- A byte that finds the receiver buffer full ---

struct OverrunCase {
  const char* name;
  Uart16550::ReceiveMode mode;
  std::string readBack;  // what the loader gets for "AB" sent while it does not read
  bool overrunSeen;
};
void PrintTo(const OverrunCase& c, std::ostream* os) { *os << c.name; }

class ReceiverFullTest : public ::testing::TestWithParam<OverrunCase> {};

TEST_P(ReceiverFullTest, second_byte_overruns_or_waits) {
  const OverrunCase& mode = GetParam();
  board::Clock clock(100.0);
  Uart16550 uart(board::kUartPorts[0], clock, nullptr);
  uart.SetReceiveMode(mode.mode);
  std::thread line([&] {
    EXPECT_TRUE(uart.Receive('A'));
    EXPECT_TRUE(uart.Receive('B'));
  });
  if (mode.mode == Uart16550::ReceiveMode::kStrict) {
    line.join();  // nothing holds the line back: both bytes have landed
  } else {
    // Give the second byte ample time to land if it were going to.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool overrun = false;
  std::string received;
  while (received.size() < mode.readBack.size()) {
    const std::uint8_t status = uart.Read8(kLsr);
    overrun = overrun || (status & kLsrOverrun);
    if (status & kLsrDataReady) received.push_back(static_cast<char>(uart.Read8(kRbr)));
  }
  if (line.joinable()) line.join();
  EXPECT_EQ(received, mode.readBack);
  EXPECT_EQ(overrun, mode.overrunSeen);
  EXPECT_FALSE(uart.Read8(kLsr) & (kLsrOverrun | kLsrDataReady)) << "read clears OE; nothing more arrived";
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReceiverFullTest,
    ::testing::Values(OverrunCase{"strict_destroys_the_unread_byte", Uart16550::ReceiveMode::kStrict, "B", true},
                      OverrunCase{"lossless_holds_the_line_back", Uart16550::ReceiveMode::kLossless, "AB", false}),
    ::testing::PrintToStringParamName());

// --- A peer that held the transmitter back ---

// Refuses every byte while closed, as a peer that stopped reading does.
class GatedBackend final : public board::UartBackend {
 public:
  void Start(board::Uart16550&) override {}
  Flow Transmit(std::uint8_t byte) override {
    std::lock_guard guard(lock_);
    if (!open_) return Flow::kHeldBack;
    taken_.push_back(static_cast<char>(byte));
    return Flow::kTaken;
  }
  void Stop() override {}
  void Open() {
    std::lock_guard guard(lock_);
    open_ = true;
  }
  std::string Taken() {
    std::lock_guard guard(lock_);
    return taken_;
  }

 private:
  std::mutex lock_;
  bool open_ = false;
  std::string taken_;
};

struct HoldCase {
  const char* name;
  std::uint64_t charactersBeforeFreed;  // board time the line runs while the peer refuses
  std::string sentByThen;               // what the loader wrote: one byte shifts, one waits in THR
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class HeldBackTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HeldBackTest, peer_gets_every_byte_once_it_takes_them_again) {
  const HoldCase& c = GetParam();
  board::Clock clock;
  clock.DriveFromPowerOn();  // the line moves only as the test says
  Uart16550 uart(board::kUartPorts[0], clock, nullptr);
  auto backend = std::make_unique<GatedBackend>();
  GatedBackend& peer = *backend;
  uart.Connect(std::move(backend));
  serial_test::SetLine(uart, 1, kLcr8N1);
  for (char byte : c.sentByThen) uart.Write8(kThr, static_cast<std::uint8_t>(byte));

  clock.AdvanceBy(c.charactersBeforeFreed * uart.CharacterNanos());
  EXPECT_FALSE(uart.Read8(kLsr) & kLsrTxEmpty) << "the peer has none of the bytes yet";
  peer.Open();
  uart.TransmitterFreed(/*peerHeldBack=*/true);
  clock.AdvanceBy(static_cast<std::uint64_t>(c.sentByThen.size() + 1) * uart.CharacterNanos());

  EXPECT_TRUE(uart.Read8(kLsr) & kLsrTxEmpty);
  EXPECT_EQ(peer.Taken(), c.sentByThen);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldBackTest,
    ::testing::Values(HoldCase{"freed_while_the_last_byte_is_on_the_line", 1, "ab"},
                      // Nothing shifts any more when the peer comes back: the
                      // bytes it refused must still go, or the line stalls.
                      HoldCase{"freed_after_the_last_byte_left_the_line", 4, "ab"}),
    ::testing::PrintToStringParamName());

}  // namespace
