// The UART driver on a board with the 16550 model on COM1 and COM2.
//
// Covers: a write larger than the transmit ring; writes that queue behind
// bytes in flight; reads with nothing received; a receive ring that
// overflows by one byte; null ports; opening and closing each port (vector,
// mask, UART registers); every combination of the kernel's claim on a port,
// and a port number that does not exist.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/io_bus.h"
#include "board/uart16550_regs.h"
#include "board/uart_ports.h"
#include "platform/interrupts.h"
#include "platform/x86.h"
#include "serial/com_port.h"
#include "tests/serial/uart_test_support.h"

namespace {

using board::IoAccess;

// Write and read tests share this one capacity, so both rings are expected to hold it. The 5000
// bytes of the write test must stay above it, or nothing would be refused.
constexpr int kRing = CComPort::kRingCapacity;

void ForeignHandler(InterruptContext*) {}  // stands for whoever had the vector before the port

// Cycles through the 90 printable characters from '!' to 'z'. The ring size is no multiple of 90,
// so a byte that wrapped onto the start would show: index 4096 gives 4096 % 90 = 46, an 'O', where
// index 0 holds '!'.
std::string Pattern(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('!' + i % 90));
  return text;
}

// Compares raw bytes, so callers zero each record before filling it; bytes the save leaves alone
// then compare equal.
bool SameRecord(const InterruptSaveRecord& a, const InterruptSaveRecord& b) {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

// PowerOn builds the board, a test opens port_ on it, and TearDown takes both down in reverse.
// Tests that close port_ themselves must null it, or it would be closed twice.
class ComPortTest : public ::testing::Test {
 protected:
  void SetUp() override { PowerOn({}); }
  void TearDown() override {
    // The port closes while its board still exists, because closing writes UART registers. A null
    // port_ is fine here.
    CloseComPort(port_);
    board_.reset();
    std::filesystem::remove_all(folder_);
  }

  // A board whose ports lead to recording back-ends; runs ten times as fast
  // as the host so that thousands of bytes at 115200 baud pass quickly.
  void PowerOn(board::BoardConfig config) {
    // A test may call this again after SetUp to get another configuration, so the previous port
    // and board go first, in the same order as in TearDown.
    CloseComPort(port_);
    port_ = nullptr;
    board_.reset();
    // Made once per test, so a second power-on reuses the folder and TearDown has a single one to
    // remove. mkdtemp writes the final name into its argument, hence the writable array.
    if (folder_.empty()) {
      char pattern[] = "/tmp/mr417-com-XXXXXX";
      folder_ = ::mkdtemp(pattern);
    }
    config.driveDir = folder_;
    config.timeScale = 10.0;
    board_ = std::make_unique<board::Board>(config);
    for (int number : {1, 2}) {
      auto backend = std::make_unique<serial_test::RecordingBackend>(board_->Clock());
      // The raw pointer is taken before the move hands the back-end over. It is replaced at each
      // power-on, together with the board.
      sent_[number - 1] = backend.get();
      uarts_[number - 1] = board::AttachUart(*board_, number, std::move(backend));
    }
  }

  // Feeds text into a UART as the host would, byte by byte at line rate.
  void HostSends(int number, const std::string& text) {
    for (char c : text) ASSERT_TRUE(uarts_[number - 1]->Receive(static_cast<std::uint8_t>(c)));
  }
  // Waits until the driver's handler has taken the last received byte.
  void WaitUntilRead(int number) {
    // Polls the line status through the bus until data ready falls. Interrupts must be enabled,
    // since it is the handler that empties the receiver. Calling this inside IoWhile would add its
    // own reads to the log.
    const auto lsr = static_cast<std::uint16_t>(uarts_[number - 1]->Config().base + board::uart::kLsr);
    while (board_->Bus().Read8(lsr) & board::uart::kLsrDataReady) std::this_thread::yield();
  }
  std::vector<IoAccess> IoWhile(const std::function<void()>& action) {
    // The log belongs to the bus, so a handler's accesses during the action count too; tests with
    // bytes in flight disable interrupts first. Older entries are discarded before the action
    // runs.
    board_->Bus().SetLogging(true);
    (void)board_->Bus().TakeLog();
    action();
    std::vector<IoAccess> log = board_->Bus().TakeLog();
    board_->Bus().SetLogging(false);
    return log;
  }

  std::string folder_;
  std::unique_ptr<board::Board> board_;
  // Indexed by port number minus one, as is sent_; neither array owns what it points to.
  board::Uart16550* uarts_[2] = {};
  serial_test::RecordingBackend* sent_[2] = {};
  CComPort* port_ = nullptr;
};

TEST_F(ComPortTest, write_larger_than_the_ring_takes_4096_and_starts_the_uart_at_once) {
  port_ = OpenComPort(1, 115200);
  ASSERT_NE(port_, nullptr);
  const std::string text = Pattern(5000);
  int taken = 0;
  DisableInterrupts();  // no transmitter interrupt may send anything yet
  const std::vector<IoAccess> io = IoWhile([&] { taken = port_->Write(text.data(), 5000); });
  EXPECT_EQ(taken, kRing);
  std::vector<IoAccess> thrWrites;
  for (const IoAccess& access : io) {
    // Offset 0 is the transmit register only while the divisor latch is closed. Opening the port,
    // which sets the baud rate, happened before logging began.
    if (access.kind == IoAccess::Kind::kOut8 && access.port == 0x3F8) thrWrites.push_back(access);
  }
  ASSERT_EQ(thrWrites.size(), 1u);
  EXPECT_EQ(thrWrites[0].value, static_cast<std::uint8_t>(text[0]));
  // Until here the UART has been given just the first byte; the other 4095 leave through the
  // transmitter interrupt.
  EnableInterrupts();
  EXPECT_EQ(sent_[0]->WaitFor(kRing), text.substr(0, kRing));
}

TEST_F(ComPortTest, write_behind_queued_bytes_leaves_the_uart_alone_and_keeps_order) {
  port_ = OpenComPort(1, 115200);
  ASSERT_NE(port_, nullptr);
  DisableInterrupts();
  // Kept out of the log because this write finds the transmitter idle and does start it.
  ASSERT_EQ(port_->Write("first,", 6), 6);
  const std::vector<IoAccess> io = IoWhile([&] { EXPECT_EQ(port_->Write("second", 6), 6); });
  EXPECT_TRUE(io.empty()) << io.size() << " port accesses";
  EnableInterrupts();
  EXPECT_EQ(sent_[0]->WaitFor(12), "first,second");
}

TEST_F(ComPortTest, read_with_nothing_received_returns_zero_without_port_access) {
  port_ = OpenComPort(1, 115200);
  ASSERT_NE(port_, nullptr);
  char buffer[16];
  // Starts at -1 so that the expected 0 can only come from Read.
  int got = -1;
  const std::vector<IoAccess> io = IoWhile([&] { got = port_->Read(buffer, sizeof buffer); });
  EXPECT_EQ(got, 0);
  EXPECT_TRUE(io.empty());
}

TEST_F(ComPortTest, byte_finding_the_receive_ring_full_is_lost_and_the_first_4096_stay) {
  port_ = OpenComPort(1, 115200);
  ASSERT_NE(port_, nullptr);
  const std::string text = Pattern(kRing + 1);
  HostSends(1, text);
  WaitUntilRead(1);
  // Twice the ring, so a result of kRing shows the ring's limit and not the buffer's.
  std::vector<char> buffer(2 * kRing);
  ASSERT_EQ(port_->Read(buffer.data(), 2 * kRing), kRing);
  EXPECT_EQ(std::string(buffer.data(), kRing), text.substr(0, kRing));
  EXPECT_EQ(port_->Read(buffer.data(), 2 * kRing), 0) << "the byte beyond the ring was dropped";
  HostSends(1, "z");
  WaitUntilRead(1);
  ASSERT_EQ(port_->Read(buffer.data(), 2 * kRing), 1) << "room again after the read";
  EXPECT_EQ(buffer[0], 'z');
}

TEST_F(ComPortTest, null_port_is_tolerated_without_port_access) {
  char buffer[4] = {};
  const std::vector<IoAccess> io = IoWhile([&] {
    CloseComPort(nullptr);
    EXPECT_EQ(WriteComPort(nullptr, "abc", 3), 0);
    EXPECT_EQ(ReadComPort(nullptr, buffer, sizeof buffer), 0);
  });
  EXPECT_TRUE(io.empty());
}

// --- Each port: its line, vector and mask ---

struct PortCase {
  const char* name;
  int number;
  std::uint16_t base;
  // Bit number in the master mask, where a set bit means masked: 4 gives 0x10, 3 gives 0x08.
  int irq;
  // The line number plus 8: 4 becomes 12, 3 becomes 11.
  int vector;
};
void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class ComPortLineTest : public ComPortTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(ComPortLineTest, bytes_cross_both_ways_on_the_ports_own_line) {
  const PortCase& p = GetParam();
  port_ = OpenComPort(p.number, 115200);
  ASSERT_NE(port_, nullptr);
  EXPECT_FALSE(board_->Pic().MasterMask() & (1 << p.irq)) << "line unmasked";
  ASSERT_EQ(WriteComPort(port_, "hello", 5), 5);
  EXPECT_EQ(sent_[p.number - 1]->WaitFor(5), "hello");
  HostSends(p.number, "world");
  WaitUntilRead(p.number);
  char buffer[8] = {};
  ASSERT_EQ(ReadComPort(port_, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
}

TEST_P(ComPortLineTest, closing_gives_back_the_vector_masks_the_line_and_quiets_the_uart) {
  const PortCase& p = GetParam();
  // A known handler in the vector first, so the test can tell restoring the previous owner from
  // installing some default.
  ASSERT_EQ(SetInterruptHandler(p.vector, ForeignHandler), 1);
  InterruptSaveRecord before{};
  ASSERT_EQ(GetInterruptHandler(p.vector, &before), 1);
  const std::uint8_t maskBefore = board_->Pic().MasterMask();

  port_ = OpenComPort(p.number, 115200);
  ASSERT_NE(port_, nullptr);
  InterruptSaveRecord whileOpen{};
  ASSERT_EQ(GetInterruptHandler(p.vector, &whileOpen), 1);
  EXPECT_FALSE(SameRecord(whileOpen, before)) << "the port took the vector";

  CloseComPort(port_);
  port_ = nullptr;
  InterruptSaveRecord after{};
  ASSERT_EQ(GetInterruptHandler(p.vector, &after), 1);
  EXPECT_TRUE(SameRecord(after, before));
  EXPECT_TRUE(board_->Pic().MasterMask() & (1 << p.irq));
  // Also checks the other lines: for COM1, a mask of 0x28 before opening must end as 0x38.
  EXPECT_EQ(board_->Pic().MasterMask(), maskBefore | (1 << p.irq));
  // This offset reads as interrupt enable only with the divisor latch closed.
  EXPECT_EQ(board_->Bus().Read8(p.base + board::uart::kIer), 0);
  EXPECT_EQ(board_->Bus().Read8(p.base + board::uart::kMcr), 0);
  // The table is global and outlives the board, so a leftover entry would reach the next test.
  for (const ComPortEntry& entry : comPortTable) EXPECT_EQ(entry.vector, 0);
}

INSTANTIATE_TEST_SUITE_P(Ports, ComPortLineTest,
                         ::testing::Values(PortCase{"com1", 1, 0x3F8, 4, 12}, PortCase{"com2", 2, 0x2F8, 3, 11}),
                         ::testing::PrintToStringParamName());

// --- The kernel's claim on a port ---

struct ClaimCase {
  const char* name;
  // Any nonzero value tried here lifts the kernel's claim, whatever the record says; 0x100 shows
  // that bit 0 is not special.
  std::uint32_t targetInfoWord1;
  bool kernelConfigPresent;
  // Counts only with a record present and word 1 zero; 0 then names no port. Without a record both
  // ports stay claimed.
  int kernelPort;
  int number;
  bool opens;
};
void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

class KernelClaimTest : public ComPortTest, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(KernelClaimTest, kept_ports_are_refused_without_touching_hardware) {
  const ClaimCase& c = GetParam();
  board::BoardConfig config;
  config.targetInfoWord1 = c.targetInfoWord1;
  config.kernelConfigPresent = c.kernelConfigPresent;
  config.kernelPort = c.kernelPort;
  PowerOn(config);
  const std::vector<IoAccess> io = IoWhile([&] { port_ = OpenComPort(c.number, 115200); });
  EXPECT_EQ(port_ != nullptr, c.opens);
  // A successful open has to program the UART, so only refusals are held to an empty log.
  if (!c.opens) {
    EXPECT_TRUE(io.empty()) << io.size() << " port accesses";
  }
}

// The port 3 case sets word 1, which rules out the claim as the reason for its refusal and leaves
// only the number.
INSTANTIATE_TEST_SUITE_P(
    Claims, KernelClaimTest,
    ::testing::Values(ClaimCase{"no_record_keeps_com1", 0, false, 0, 1, false},
                      ClaimCase{"no_record_keeps_com2", 0, false, 0, 2, false},
                      ClaimCase{"record_naming_com1_keeps_it", 0, true, 1, 1, false},
                      ClaimCase{"record_naming_com1_frees_com2", 0, true, 1, 2, true},
                      ClaimCase{"record_naming_com2_keeps_it", 0, true, 2, 2, false},
                      ClaimCase{"record_naming_none_frees_com1", 0, true, 0, 1, true},
                      ClaimCase{"word1_set_frees_without_record", 1, false, 0, 1, true},
                      ClaimCase{"word1_set_overrides_record", 0x100, true, 1, 1, true},
                      ClaimCase{"port_3_does_not_exist", 1, true, 0, 3, false}),
    ::testing::PrintToStringParamName());

}  // namespace
