// The file sender against a loader played by the test (tests/host/fake_loader.h).
// Fault table: lost blocks, lost and repeated acknowledgements, a full loader
// queue, a refused CONNECT, a CLOSE from the loader, tries running out for
// CONNECT, a block and FINISH, an empty file and a one-block file. Every case
// also checks that no new block goes out beyond the window. Then cancel,
// refusal on the line, and the timing on a real 115,200-baud line.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/file_sender.h"
#include "link/packets.h"
#include "tests/host/fake_loader.h"

namespace {

using host::FileSender;
using host_test::Bytes;
using host_test::Clock;
using host_test::Block;
using host_test::DataSeq;
using host_test::LoseFirst;
using host_test::Transfer;
using host_test::Word;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kSmallBlock = 1000;
constexpr int kSmallWindow = 4;

FileSender::Settings Small() {
  FileSender::Settings settings;
  settings.blockSize = kSmallBlock;
  settings.window = kSmallWindow;
  settings.lineBytesPerSecond = 1e6;
  return settings;
}


struct FaultCase {
  std::string name;
  std::size_t size;
  std::function<void(host_test::FakeLoader&)> setUp;
  bool ok;
  std::string message;  // a part of the finished message
  bool hostCloses;      // the host ends with CLOSE
};
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

std::function<bool(const Bytes&)> Type(std::uint8_t type) {
  return [type](const Bytes& p) { return p[0] == type; };
}

class SenderFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SenderFaultTest, ends_as_the_loader_saw_it) {
  const FaultCase& c = GetParam();
  Transfer t(Small());
  if (c.setUp) c.setUp(t.loader);
  const Bytes file = host_test::Pattern(c.size);
  t.sender.Start(file, t.now);
  t.Run();

  EXPECT_EQ(t.finishedCalls, 1);
  EXPECT_EQ(t.ok, c.ok) << t.message;
  EXPECT_NE(t.message.find(c.message), std::string::npos) << t.message;
  EXPECT_FALSE(t.sender.Busy());
  EXPECT_EQ(t.sender.Status(), c.ok ? FileSender::State::kDone : FileSender::State::kFailed);
  if (c.ok) {
    EXPECT_EQ(t.loader.received, file);
  }
  EXPECT_EQ(t.loader.closesFromHost > 0, c.hostCloses);
  EXPECT_LE(t.widestWindow, kSmallWindow);
  EXPECT_FALSE(t.progressWentBack);
  for (const auto& [seq, sends] : t.loader.dataSends) EXPECT_LE(t.DataSends(seq), Small().maxTries) << "block " << seq;
  EXPECT_FALSE(t.sender.NextDeadline().has_value()) << "something still waits after the end";
}

const std::size_t kTenBlocks = 10 * kSmallBlock - 123;

INSTANTIATE_TEST_SUITE_P(
    Faults, SenderFaultTest,
    ::testing::Values(
        FaultCase{"in_order", kTenBlocks, nullptr, true, "sent 9877 bytes", false},
        FaultCase{"one_block", 10, nullptr, true, "sent 10 bytes", false},
        FaultCase{"exactly_whole_blocks", 3 * kSmallBlock, nullptr, true, "sent 3000 bytes", false},
        FaultCase{"empty_file_sends_no_block", 0,
                  [](auto& l) { l.lostOnWay = Type(packet::DATA); }, true, "sent 0 bytes", false},
        FaultCase{"lost_blocks_are_resent", kTenBlocks,
                  [](auto& l) {
                    l.lostOnWay = LoseFirst([](const Bytes& p) { return DataSeq(p) == 0 || DataSeq(p) == 5; }, 4);
                  },
                  true, "sent", false},
        FaultCase{"lost_acks_blocks_resent_and_acked_again", kTenBlocks,
                  [](auto& l) { l.answerLost = LoseFirst(Type(packet::DATA_ACK), 3); }, true, "sent", false},
        FaultCase{"repeated_and_stale_acks_ignored", kTenBlocks, [](auto& l) { l.answersTwice = true; }, true,
                  "sent", false},
        FaultCase{"lost_connect_and_finish_are_resent", kTenBlocks,
                  [](auto& l) {
                    l.lostOnWay = LoseFirst([](const Bytes& p) { return p[0] == packet::CONNECT || p[0] == packet::FINISH; }, 2);
                  },
                  true, "sent", false},
        FaultCase{"full_loader_queue_drops_and_the_host_resends", 40 * kSmallBlock,
                  [](auto& l) { l.readerHeldUntil = Clock::time_point{} + std::chrono::hours(1) + seconds(5); },
                  true, "sent", false},
        FaultCase{"refused_connect", kTenBlocks, [](auto& l) { l.refuse = true; }, false, "refused", false},
        FaultCase{"loader_closes", kTenBlocks, [](auto& l) { l.closeAfterBlock = 3; }, false,
                  "the board closed the connection", false},
        FaultCase{"connect_never_answered", kTenBlocks, [](auto& l) { l.lostOnWay = Type(packet::CONNECT); },
                  false, "did not answer the connection request after 8 tries", false},
        FaultCase{"block_never_acknowledged", kTenBlocks, [](auto& l) { l.lostOnWay = Block(2); }, false,
                  "block 2 was not acknowledged after 8 tries", true},
        FaultCase{"finish_never_answered", kTenBlocks, [](auto& l) { l.lostOnWay = Type(packet::FINISH); },
                  false, "did not answer FINISH after 8 tries", true}),
    ::testing::PrintToStringParamName());

TEST(FileSender, block_resent_exactly_max_tries_then_close_answered) {
  Transfer t(Small());
  t.loader.lostOnWay = Block(2);
  t.sender.Start(host_test::Pattern(kTenBlocks), t.now);
  t.Run();
  EXPECT_EQ(t.DataSends(2), Small().maxTries);
  const std::vector<Bytes> closes = t.Sent(packet::CLOSE);
  ASSERT_EQ(closes.size(), 1u) << "the CLOSE was answered, so it went once";
  EXPECT_EQ(Word(closes[0], packet::control::kConnectionId), host_test::FakeLoader::kId);
  EXPECT_EQ(t.Sent(packet::FINISH).size(), 0u);
}

TEST(FileSender, close_from_the_loader_is_answered_and_nothing_follows) {
  Transfer t(Small());
  t.loader.closeAfterBlock = 1;
  t.sender.Start(host_test::Pattern(kTenBlocks), t.now);
  t.Run();
  EXPECT_EQ(t.loader.closeAcksFromHost, std::vector<std::int32_t>{host_test::FakeLoader::kCloseSeq});
  // Blocks already on the line may follow; nothing is resent or newly sent after the CLOSE was seen.
  std::size_t closeAck = 0;
  for (std::size_t i = 0; i < t.wire.size(); ++i) {
    if (t.wire[i][0] == packet::CLOSE_ACK) closeAck = i;
  }
  for (std::size_t i = closeAck; i < t.wire.size(); ++i) EXPECT_NE(t.wire[i][0], packet::DATA);
}

// --- Cancel ---

TEST(FileSender, cancel_while_sending_closes_and_sends_no_more_blocks) {
  Transfer t(Small());
  t.loader.lostOnWay = Block(3);  // keeps the transfer going until the cancel
  t.sender.Start(host_test::Pattern(kTenBlocks), t.now);
  for (int i = 0; i < 20 && t.loader.received.size() < 3 * kSmallBlock; ++i) t.Step();
  ASSERT_TRUE(t.sender.Busy());
  const std::size_t before = t.wire.size();
  t.sender.Cancel(t.now);
  EXPECT_EQ(t.finishedCalls, 1);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.message, "the board cancelled");
  ASSERT_GT(t.wire.size(), before);
  EXPECT_EQ(t.wire[before][0], packet::CLOSE);
  t.Run();
  EXPECT_EQ(t.loader.closesFromHost, 1);
  for (std::size_t i = before; i < t.wire.size(); ++i) EXPECT_NE(t.wire[i][0], packet::DATA);
  EXPECT_EQ(t.finishedCalls, 1);
}

TEST(FileSender, cancel_before_the_connect_is_answered_closes_once_accepted) {
  Transfer t(Small());
  t.sender.Start(host_test::Pattern(kTenBlocks), t.now);
  t.sender.Cancel(t.now);  // the CONNECT is still on the line
  EXPECT_EQ(t.message, "the board cancelled");
  t.Run();
  EXPECT_EQ(t.loader.connects, 1);
  EXPECT_EQ(t.loader.closesFromHost, 1);
  EXPECT_TRUE(t.Sent(packet::DATA).empty());
  EXPECT_EQ(t.finishedCalls, 1);
}

// --- Refusing a request on the line ---

TEST(FileSender, refuse_connects_for_nothing_and_closes) {
  Transfer t(Small());
  t.sender.Refuse("\"x.bin\" is not in the served folder", t.now);
  t.Run();
  EXPECT_EQ(t.loader.announced, 0);
  EXPECT_EQ(t.loader.closesFromHost, 1);
  EXPECT_TRUE(t.Sent(packet::DATA).empty());
  EXPECT_TRUE(t.Sent(packet::FINISH).empty());
  EXPECT_EQ(t.finishedCalls, 1);
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.message, "\"x.bin\" is not in the served folder");
}

TEST(FileSender, refuse_that_the_loader_refuses_is_done) {
  Transfer t(Small());
  t.loader.refuse = true;
  t.sender.Refuse("no such file", t.now);
  t.Run();
  EXPECT_EQ(t.loader.closesFromHost, 0);
  EXPECT_EQ(t.finishedCalls, 1);
  EXPECT_EQ(t.message, "no such file");
}

// --- Packets that are not this sender's ---

TEST(FileSender, foreign_and_damaged_packets_are_not_taken) {
  Transfer t(Small());
  t.sender.Start(host_test::Pattern(kTenBlocks), t.now);
  const Bytes otherSeq = host_test::Answer(packet::CONNECT_REPLY, {128, 0, 7, t.sequence + 5, 0});
  EXPECT_FALSE(t.sender.OnPacket(otherSeq.data(), static_cast<int>(otherSeq.size()), t.now));
  Bytes damaged = host_test::Answer(packet::CONNECT_REPLY, {128, 0, 7, t.sequence, 0});
  damaged[9] ^= 1;
  EXPECT_FALSE(t.sender.OnPacket(damaged.data(), static_cast<int>(damaged.size()), t.now));
  const Bytes shortOne = host_test::Answer(packet::CONNECT_REPLY, {128, 0, 7});
  EXPECT_FALSE(t.sender.OnPacket(shortOne.data(), static_cast<int>(shortOne.size()), t.now));
  EXPECT_EQ(t.sender.Status(), FileSender::State::kConnecting);
  t.Run();
  ASSERT_TRUE(t.ok) << t.message;
  const Bytes otherId = host_test::Answer(packet::DATA_ACK, {99, 0});
  EXPECT_FALSE(t.sender.OnPacket(otherId.data(), static_cast<int>(otherId.size()), t.now));
}

// --- Timing on the line ---

// The loader's own values: the largest block and its window.
FileSender::Settings Line() { return FileSender::Settings{}; }

struct LineCase {
  std::string name;
  double lineRate;  // bytes per second the line really carries
  int blocks;
  bool writesReported = false;  // the session tells when the line takes each block
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class SenderLineTest : public ::testing::TestWithParam<LineCase> {};

// 16 blocks of 32,752 bytes need ~45 s to leave the host at 115,200 baud: no
// block may be resent while it still waits in the line's queue, and a line
// faster than assumed must not break anything. Nor may a line slower than
// assumed (a board that falls behind, a starved host), as long as the sender
// hears when the line takes each block.
TEST_P(SenderLineTest, no_block_is_resent_when_nothing_is_lost) {
  const LineCase& c = GetParam();
  Transfer t(Line(), c.lineRate, c.writesReported);
  const Bytes file = host_test::Pattern(static_cast<std::size_t>(c.blocks) * Line().blockSize - 7);
  const Clock::time_point start = t.now;
  t.sender.Start(file, start);
  t.Run();
  ASSERT_TRUE(t.ok) << t.message;
  EXPECT_EQ(t.loader.received, file);
  for (const auto& [seq, sends] : t.loader.dataSends) EXPECT_EQ(sends, 1) << "block " << seq;
  EXPECT_EQ(t.loader.connects, 1);
  EXPECT_EQ(t.loader.finishes, 1);
  // The line is kept busy: the whole transfer takes little more than its line time.
  const double lineSeconds = static_cast<double>(file.size()) / c.lineRate;
  EXPECT_LT(std::chrono::duration<double>(t.now - start).count(), lineSeconds * 1.1 + 3);
}

INSTANTIATE_TEST_SUITE_P(Lines, SenderLineTest,
                         ::testing::Values(LineCase{"baud_115200_window_of_16", 11520, 16},
                                           LineCase{"baud_115200_many_windows", 11520, 64},
                                           LineCase{"ten_times_faster_line", 115200, 64},
                                           LineCase{"thousand_times_faster_line", 11520000, 64},
                                           LineCase{"reported_line_at_the_assumed_rate", 11520, 16, true},
                                           LineCase{"reported_line_ten_times_faster", 115200, 64, true},
                                           LineCase{"reported_line_at_a_third_of_the_rate", 3840, 16, true},
                                           LineCase{"reported_line_at_a_twentieth_of_the_rate", 576, 4, true}),
                         ::testing::PrintToStringParamName());

// A block lost on the real line is resent soon enough for the loader, which
// stops reading after 30 s without the block it waits for.
TEST(FileSender, lost_block_on_a_slow_line_arrives_within_the_loaders_read_limit) {
  Transfer t(Line(), 11520);
  t.loader.lostOnWay = LoseFirst(Block(20), 2);
  const Bytes file = host_test::Pattern(40 * static_cast<std::size_t>(Line().blockSize));
  t.sender.Start(file, t.now);
  t.Run();
  ASSERT_TRUE(t.ok) << t.message;
  EXPECT_EQ(t.loader.received, file);
  EXPECT_EQ(t.DataSends(20), 3);
  EXPECT_LT(t.loader.longestReaderWait, seconds(30));
}

// The loader acknowledges a block when it stores it; FINISH ends its reading,
// and what its reader has not taken by then is lost. A reader a few wake-ups
// behind its stores still gets every block.
TEST(FileSender, finish_leaves_the_boards_reader_time_to_take_the_last_blocks) {
  Transfer t(Small());
  t.loader.readLag = milliseconds(40);
  const Bytes file = host_test::Pattern(kTenBlocks);
  t.sender.Start(file, t.now);
  t.Run();
  ASSERT_TRUE(t.ok) << t.message;
  EXPECT_EQ(t.loader.received, file);
}

}  // namespace
