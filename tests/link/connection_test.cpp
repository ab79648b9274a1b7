// A connection driven through the real endpoint, in board time.
//
// Window scripts: blocks 0, 2, 1; a repeated block; an old block below
// expectedSeq; a block beyond a gap; a full window of 16; the 14-record gap
// limit; a block that finds no memory. Wake-ups of a waiting Read: an
// in-order block, FINISH or CLOSE or a lost link with only a block beyond a
// gap queued. FINISH just below and at 1,024 announced bytes, and one whose
// acknowledged block nobody takes. Close: at once with an empty queue, after
// the peer's CLOSE, a gap the peer never fills (bounded), a gap the peer ends
// with CLOSE, the sending role. Lifetime: a kernel without an event for
// Accept, destruction without Close, and destruction while the receive task
// hands the connection a packet.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/heap_storage.h"
#include "link/connection.h"
#include "tests/framework/kernel_exhaustion.h"
#include "tests/link/transfer_bench.h"

namespace transfer_test {
namespace {

constexpr int kService = 128;
constexpr int kRequestSeq = 77;
constexpr double kFastScale = 20;        // board ms per host ms where only lower bounds are checked
constexpr double kMeasuredScale = 5;     // where an upper bound in board time is checked too
constexpr std::int32_t kLargeFile = 5000;  // no pause after FINISH
constexpr int kReadLimitMs = 30000;

// Bytes in block seq: blocks differ in length as well as in contents.
int BlockSize(int seq) { return 3 + seq; }

class ConnectionTest : public ::testing::Test {
 protected:
  void PowerOn(double scale) { bench_ = std::make_unique<BoardBench>(scale); }

  // Accept on a thread of its own; the CONNECT goes in once it listens.
  int Open(int direction, std::int32_t announced, std::int32_t ownValue = 0) {
    value_ = ownValue;
    int accepted = -1;
    std::thread owner([&] { accepted = connection_->Accept(kService, &value_, kListenPeerSends, INFINITE); });
    WaitForSingleObject(connection_->ListeningEvent(), INFINITE);
    Deliver(endpoint_, Connect(kService, direction, announced, kRequestSeq));
    owner.join();
    return accepted;
  }
  void Block(int seq) { Deliver(endpoint_, Data(connection_->ConnectionId(), seq, BlockSize(seq))); }
  void Peer(std::uint8_t type, int value) { Deliver(endpoint_, Control(type, connection_->ConnectionId(), value)); }

  // The data sequence numbers of the DATA_ACKs sent so far.
  std::vector<int> Acks() {
    std::vector<int> acks;
    for (const Sent& ack : endpoint_.SentOfType(packet::DATA_ACK)) acks.push_back(Field(ack.bytes, packet::control::kValue));
    return acks;
  }
  // Reads one block at once and says which it was: its seq, or -1 for none.
  int ReadSeq() {
    std::uint8_t buffer[256] = {};
    const int count = connection_->Read(buffer, sizeof buffer, 0);
    if (count == 0) return -1;
    const int seq = count - BlockSize(0);
    for (int i = 0; i < count; ++i) {
      if (buffer[i] != BlockByte(seq, i)) return -2;  // not the block its length says
    }
    return seq;
  }

  std::unique_ptr<BoardBench> bench_;  // first: outlives the connection's threads
  RecordingEndpoint endpoint_;
  std::unique_ptr<CConnection> connection_ = std::make_unique<CConnection>(&endpoint_);
  std::int32_t value_ = 0;
};

// ------------------------------------------------------------------ window

// 'D' delivers block seq, 'M' delivers it while the heap has no memory, 'R'
// reads at once and expects block seq (-1: nothing).
struct Step {
  char op;
  int seq;
};

struct WindowCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<int> acks;  // in sending order
  int expectedSeq;        // at the end
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }

std::vector<Step> Blocks(int first, int last) {
  std::vector<Step> steps;
  for (int seq = first; seq <= last; ++seq) steps.push_back({'D', seq});
  return steps;
}

std::vector<int> Range(int first, int last) {
  std::vector<int> values;
  for (int value = first; value <= last; ++value) values.push_back(value);
  return values;
}

template <class T>
std::vector<T> Join(std::vector<T> a, const std::vector<T>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class WindowTest : public ConnectionTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowTest, acknowledged_stored_and_read_in_order) {
  const WindowCase& c = GetParam();
  PowerOn(kFastScale);
  ASSERT_EQ(Open(packet::connect::kDirectionSend, kLargeFile), 1);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + step.op + std::to_string(step.seq));
    if (step.op == 'R') {
      EXPECT_EQ(ReadSeq(), step.seq);
      continue;
    }
    if (step.op == 'M') framework::FailNextAllocations(1);
    Block(step.seq);
    framework::FailNextAllocations(0);
  }
  EXPECT_EQ(Acks(), c.acks);
  EXPECT_EQ(connection_->ExpectedSeq(), c.expectedSeq);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, WindowTest,
    ::testing::Values(
        WindowCase{"blocks_0_2_1_all_acked_read_0_1_2",
                   {{'D', 0}, {'D', 2}, {'D', 1}, {'R', 0}, {'R', 1}, {'R', 2}, {'R', -1}}, {0, 2, 1}, 3},
        WindowCase{"repeated_block_acked_twice_delivered_once",
                   {{'D', 0}, {'D', 1}, {'D', 1}, {'R', 0}, {'R', 1}, {'R', -1}}, {0, 1, 1}, 2},
        WindowCase{"old_block_below_expected_reacked_not_delivered",
                   {{'D', 0}, {'R', 0}, {'D', 0}, {'R', -1}}, {0, 0}, 1},
        WindowCase{"block_beyond_a_gap_waits_for_the_gap",
                   {{'D', 1}, {'R', -1}, {'D', 0}, {'R', 0}, {'R', 1}, {'R', -1}}, {1, 0}, 2},
        // 16 unread: block 16 is neither stored nor acknowledged until a read makes room.
        WindowCase{"full_window_refuses_next_in_order_block",
                   Join(Blocks(0, 16), {{'R', 0}, {'D', 16}, {'R', 1}}), Join(Range(0, 15), {16}), 17},
        // 14 queued beyond the gap at 0: block 15 is refused; 0 then fits,
        // and 15 comes in order; 16 finds the window full.
        WindowCase{"gap_limit_of_14_refuses_blocks_ahead",
                   Join(Blocks(1, 15), {{'D', 0}, {'D', 15}, {'D', 16}, {'R', 0}}), Join(Range(1, 14), {0, 15}), 16},
        // Acknowledged but lost, the block would never come again.
        WindowCase{"block_without_memory_is_not_acked_and_comes_again",
                   {{'M', 0}, {'R', -1}, {'D', 0}, {'R', 0}}, {0}, 1}),
    [](const auto& info) { return info.param.name; });

// ----------------------------------------------------------------- wake-ups

enum class Wake { kInOrderBlock, kFinish, kPeerClose, kLinkLost };

struct WakeCase {
  std::string name;
  Wake wake;
  int bytesRead;
};

void PrintTo(const WakeCase& c, std::ostream* out) { *out << c.name; }

constexpr DWORD kWakeAfterMs = 2000;

class WakeTest : public ConnectionTest, public ::testing::WithParamInterface<WakeCase> {};

// Block 2 lies beyond a gap at 1 throughout: a Read woken by the end of the
// connection must not hand it out in place of the missing one.
TEST_P(WakeTest, waiting_read_takes_only_the_next_block_in_order) {
  const WakeCase& c = GetParam();
  PowerOn(kFastScale);
  ASSERT_EQ(Open(packet::connect::kDirectionSend, kLargeFile), 1);
  Block(0);
  ASSERT_EQ(ReadSeq(), 0);
  Block(2);

  // The wake comes a while into the wait. Should the reader be slow to
  // start, it finds the same state without waiting, and the answer is alike.
  std::thread waker([&] {
    Sleep(kWakeAfterMs);
    switch (c.wake) {
      case Wake::kInOrderBlock: Block(1); break;
      case Wake::kFinish: Peer(packet::FINISH, 9); break;
      case Wake::kPeerClose: Peer(packet::CLOSE, 9); break;
      case Wake::kLinkLost: endpoint_.NotifyListeners(LINK_LOST, 0); break;
    }
  });
  std::uint8_t buffer[256];
  const std::uint32_t start = GetTickCount();
  const int count = connection_->Read(buffer, sizeof buffer, kReadLimitMs);
  const std::uint32_t returned = GetTickCount();
  waker.join();
  EXPECT_EQ(count, c.bytesRead);
  EXPECT_LT(returned - start, static_cast<std::uint32_t>(kReadLimitMs)) << "woken, not timed out";
}

INSTANTIATE_TEST_SUITE_P(
    Wakes, WakeTest,
    ::testing::Values(WakeCase{"in_order_block_is_read", Wake::kInOrderBlock, BlockSize(1)},
                      WakeCase{"finish_leaves_the_block_beyond_the_gap", Wake::kFinish, 0},
                      WakeCase{"peer_close_leaves_the_block_beyond_the_gap", Wake::kPeerClose, 0},
                      WakeCase{"link_lost_leaves_the_block_beyond_the_gap", Wake::kLinkLost, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConnectionTest, read_times_out_in_board_time_without_a_block) {
  PowerOn(kFastScale);
  ASSERT_EQ(Open(packet::connect::kDirectionSend, kLargeFile), 1);
  std::uint8_t buffer[16];
  const std::uint32_t start = GetTickCount();
  EXPECT_EQ(connection_->Read(buffer, sizeof buffer, kReadLimitMs), 0);
  EXPECT_GE(GetTickCount() - start, static_cast<std::uint32_t>(kReadLimitMs));
  EXPECT_EQ(connection_->IsOpen(), 1);
}

TEST_F(ConnectionTest, read_never_writes_past_its_capacity) {
  PowerOn(kFastScale);
  ASSERT_EQ(Open(packet::connect::kDirectionSend, kLargeFile), 1);
  Block(20);  // ahead of the gap: not due
  Block(0);
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(connection_->Read(buffer, 2, 0), 2);
  EXPECT_EQ(buffer[1], BlockByte(0, 1));
  EXPECT_EQ(buffer[2], 0);
}

// ------------------------------------------------------------------- FINISH

struct FinishCase {
  std::string name;
  std::int32_t announced;
  bool pause;
};

void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

class FinishTest : public ConnectionTest, public ::testing::WithParamInterface<FinishCase> {};

// The owner has taken block 0, so nothing acknowledged waits for it and the
// FINISH has nothing to drain: the time it takes is the pause alone. Block 2
// lies beyond a gap: it stays queued, and is no reason to wait either.
TEST_P(FinishTest, acknowledged_then_closed_after_the_pause_for_short_files) {
  const FinishCase& c = GetParam();
  PowerOn(kMeasuredScale);
  ASSERT_EQ(Open(packet::connect::kDirectionSend, c.announced), 1);
  EXPECT_EQ(value_, c.announced);
  Block(0);
  ASSERT_EQ(ReadSeq(), 0);
  Block(2);

  Peer(packet::FINISH, 31);
  const std::uint32_t ended = GetTickCount();
  const auto acks = endpoint_.SentOfType(packet::FINISH_ACK);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Field(acks[0].bytes, packet::control::kValue), 31);
  EXPECT_EQ(Field(acks[0].bytes, packet::control::kConnectionId), connection_->ConnectionId());
  EXPECT_EQ(acks[0].bytes, WithCrc(acks[0].bytes));
  if (c.pause) {
    EXPECT_GE(ended - acks[0].tick, CConnection::kShortFinishPauseMs);
  } else {
    EXPECT_LT(ended - acks[0].tick, CConnection::kShortFinishPauseMs);
  }
  EXPECT_EQ(connection_->IsOpen(), 0);
  EXPECT_EQ(connection_->Closing(), 0) << "FINISH is no error";

  // Even with a block queued, a Read after FINISH returns 0 without waiting.
  std::uint8_t buffer[64];
  const std::uint32_t start = GetTickCount();
  EXPECT_EQ(connection_->Read(buffer, sizeof buffer, kReadLimitMs), 0);
  EXPECT_LT(GetTickCount() - start, CConnection::kShortFinishPauseMs);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FinishTest,
                         ::testing::Values(FinishCase{"announced_1000_pauses", 1000, true},
                                           FinishCase{"announced_1023_pauses", 1023, true},
                                           FinishCase{"announced_1024_closes_at_once", 1024, false},
                                           FinishCase{"announced_5000_closes_at_once", 5000, false}),
                         [](const auto& info) { return info.param.name; });

// A peer that finishes right after the last acknowledgement: the blocks it
// was told were stored still reach an owner that comes to them a little
// later, since the FINISH waits for them.
TEST_F(ConnectionTest, finish_waits_for_the_owner_to_take_acknowledged_blocks) {
  PowerOn(kMeasuredScale);
  ASSERT_EQ(Open(packet::connect::kDirectionSend, kLargeFile), 1);
  Block(0);
  Block(1);
  std::vector<int> sizes;
  std::thread owner([&] {
    Sleep(CConnection::kFinishDrainLimitMs / 4);
    std::vector<std::uint8_t> buffer(65536);
    for (int n; (n = connection_->Read(buffer.data(), static_cast<int>(buffer.size()), kReadLimitMs)) > 0;) {
      sizes.push_back(n);
    }
  });
  Peer(packet::FINISH, 31);
  owner.join();
  EXPECT_EQ(sizes, (std::vector<int>{BlockSize(0), BlockSize(1)}));
  EXPECT_EQ(connection_->IsOpen(), 0);
}

// An acknowledged block that nobody takes: the FINISH waits for the owner
// for its whole bound, then closes, and the block is not handed out after all.
TEST_F(ConnectionTest, finish_gives_up_on_an_acknowledged_block_nobody_takes) {
  PowerOn(kMeasuredScale);
  ASSERT_EQ(Open(packet::connect::kDirectionSend, kLargeFile), 1);
  Block(0);
  Peer(packet::FINISH, 31);
  const std::uint32_t ended = GetTickCount();
  const auto acks = endpoint_.SentOfType(packet::FINISH_ACK);
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_GE(ended - acks[0].tick, CConnection::kFinishDrainLimitMs) << "the owner was given its time";
  EXPECT_EQ(connection_->IsOpen(), 0);
  std::uint8_t buffer[64];
  const std::uint32_t start = GetTickCount();
  EXPECT_EQ(connection_->Read(buffer, sizeof buffer, kReadLimitMs), 0);
  EXPECT_LT(GetTickCount() - start, static_cast<std::uint32_t>(kReadLimitMs)) << "no wait once finished";
}

// -------------------------------------------------------------------- Close

enum class Before {
  kNothing,
  kPeerClosed,           // the peer's CLOSE came first
  kGapNeverFilled,       // block 1 queued, block 0 never comes
  kGapThenPeerCloses,    // block 1 queued; the peer closes 500 ms into Close
};

struct CloseCase {
  std::string name;
  double scale;
  int direction;
  Before before;
  int abort;
  int sentType;             // what Close sends: CLOSE, FINISH, or -1 for nothing
  int closing;
  int reason;
  std::uint32_t minMs;      // board time Close lasts at least (from the peer's start, if there is one)
  std::uint32_t maxMs;      // and less than this; 0: no upper bound checked
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class CloseTest : public ConnectionTest, public ::testing::WithParamInterface<CloseCase> {};

constexpr std::uint32_t kPeerCloseAfterMs = 500;

TEST_P(CloseTest, sends_what_the_state_calls_for_and_leaves_the_table) {
  const CloseCase& c = GetParam();
  PowerOn(c.scale);
  ASSERT_EQ(Open(c.direction, kLargeFile), 1);
  std::thread peer;
  // What Close must outlast is counted from here: a peer's countdown starts
  // before Close does, by as much as a busy host delays the call.
  std::uint32_t waitedFrom = 0;
  switch (c.before) {
    case Before::kNothing: break;
    case Before::kPeerClosed: Peer(packet::CLOSE, 41); break;
    case Before::kGapNeverFilled: Block(1); break;
    case Before::kGapThenPeerCloses:
      Block(1);
      waitedFrom = GetTickCount();
      peer = std::thread([&] {
        Sleep(kPeerCloseAfterMs);
        Peer(packet::CLOSE, 42);
      });
      break;
  }
  const int sequenceBefore = endpoint_.LastSequence();
  const std::size_t sentBefore = endpoint_.SentPackets().size();

  const std::uint32_t start = GetTickCount();
  if (!peer.joinable()) waitedFrom = start;
  connection_->Close(c.abort);
  const std::uint32_t end = GetTickCount();
  const std::uint32_t took = end - start;
  if (peer.joinable()) peer.join();

  std::vector<Sent> sent = endpoint_.SentPackets();
  sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sentBefore));
  std::erase_if(sent, [](const Sent& p) { return p.bytes[0] == packet::CLOSE_ACK; });
  if (c.sentType < 0) {
    EXPECT_TRUE(sent.empty());
  } else {
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes[0], c.sentType);
    EXPECT_EQ(sent[0].bytes.size(), static_cast<std::size_t>(packet::control::kLength));
    EXPECT_EQ(Field(sent[0].bytes, packet::control::kConnectionId), connection_->ConnectionId());
    EXPECT_EQ(Field(sent[0].bytes, packet::control::kValue), sequenceBefore + 1) << "a fresh request seq";
    EXPECT_EQ(sent[0].bytes, WithCrc(sent[0].bytes));
  }
  EXPECT_EQ(connection_->IsOpen(), 0);
  EXPECT_EQ(connection_->Closing(), c.closing);
  EXPECT_EQ(connection_->CloseReason(), c.reason);
  EXPECT_GE(end - waitedFrom, c.minMs);
  if (c.maxMs != 0) {
    EXPECT_LT(took, c.maxMs);
  }
  EXPECT_EQ(endpoint_.HasListeners(), 0);

  // Gone from the table: a later block for it is dropped unanswered.
  const std::size_t sentAfter = endpoint_.SentPackets().size();
  Block(0);
  EXPECT_EQ(endpoint_.SentPackets().size(), sentAfter);
}

constexpr int kSend = packet::connect::kDirectionSend;
constexpr int kWantsData = 2;  // any direction but 1: the peer wants to receive

INSTANTIATE_TEST_SUITE_P(
    Closes, CloseTest,
    ::testing::Values(
        CloseCase{"graceful_with_empty_queue_sends_close_at_once", 1, kSend, Before::kNothing, 0, packet::CLOSE, 1,
                  CConnection::kReasonLocalClosed, 0, CConnection::kCloseStepMs},
        CloseCase{"abort_after_peer_close_sends_nothing", kFastScale, kSend, Before::kPeerClosed, 1, -1, 1,
                  CConnection::kReasonPeerClosed, 0, 0},
        CloseCase{"graceful_gives_up_on_a_gap_the_peer_never_fills", 100, kSend, Before::kGapNeverFilled, 0,
                  packet::CLOSE, 1, CConnection::kReasonLocalClosed, CConnection::kCloseDrainLimitMs, 0},
        CloseCase{"graceful_waits_while_the_peer_ends_a_gapped_transfer", kMeasuredScale, kSend,
                  Before::kGapThenPeerCloses, 0, -1, 1, CConnection::kReasonPeerClosed, kPeerCloseAfterMs,
                  CConnection::kCloseDrainLimitMs},
        CloseCase{"abort_drops_the_queue_and_sends_close", kFastScale, kSend, Before::kGapNeverFilled, 1,
                  packet::CLOSE, 1, CConnection::kReasonLocalClosed, 0, 0},
        CloseCase{"graceful_in_sending_role_sends_finish", kFastScale, kWantsData, Before::kNothing, 0,
                  packet::FINISH, 0, 0, 0, 0},
        CloseCase{"abort_in_sending_role_sends_close", kFastScale, kWantsData, Before::kNothing, 1, packet::CLOSE,
                  1, CConnection::kReasonLocalClosed, 0, 0}),
    [](const auto& info) { return info.param.name; });

// ------------------------------------------------------------------- Accept

TEST_F(ConnectionTest, accept_replies_with_own_value_and_takes_the_role) {
  PowerOn(kFastScale);
  ASSERT_EQ(Open(kSend, 3000, 0), 1);
  EXPECT_EQ(value_, 3000) << "the announced length";
  EXPECT_EQ(connection_->IsOpen(), 1);
  EXPECT_NE(connection_->Mode() & CConnection::kModeReceiving, 0);
  EXPECT_EQ(connection_->Mode() & CConnection::kModeSending, 0);
  const auto replies = endpoint_.SentOfType(packet::CONNECT_REPLY);
  ASSERT_EQ(replies.size(), 1u);
  namespace reply = packet::connect_reply;
  const Bytes& bytes = replies[0].bytes;
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(reply::kLength));
  EXPECT_EQ(Field(bytes, reply::kService), kService);
  EXPECT_EQ(Field(bytes, reply::kValue), 0) << "the receiver's own value, not the announced length";
  EXPECT_EQ(Field(bytes, reply::kConnectionId), connection_->ConnectionId());
  EXPECT_EQ(Field(bytes, reply::kRequestSeq), kRequestSeq);
  EXPECT_EQ(Field(bytes, reply::kResult), reply::kAccepted);
  EXPECT_EQ(bytes, WithCrc(bytes));

  Deliver(endpoint_, Connect(kService, kSend, 10, 78));
  EXPECT_EQ(Field(endpoint_.SentOfType(packet::CONNECT_REPLY).back().bytes, reply::kResult), reply::kRefused)
      << "busy while open";
}

TEST_F(ConnectionTest, sending_role_runs_its_retransmission_task_until_destroyed) {
  PowerOn(kFastScale);
  ASSERT_EQ(Open(kWantsData, 3000, 5), 1);
  EXPECT_EQ(value_, 5) << "no announced length in the sending role";
  EXPECT_NE(connection_->Mode() & CConnection::kModeSending, 0);
  Block(0);
  EXPECT_TRUE(endpoint_.SentOfType(packet::DATA_ACK).empty()) << "DATA is for the receiving role";
  Sleep(3 * CConnection::kRetransmitPeriodMs);
  EXPECT_EQ(endpoint_.SentPackets().size(), 1u) << "nothing queued, nothing sent again";
  connection_.reset();  // stops and waits for the task
}

TEST_F(ConnectionTest, accept_fails_at_once_when_the_table_is_full_and_still_signals) {
  PowerOn(kFastScale);
  for (int i = 0; i < kListenerCount; ++i) endpoint_.AddListener(200 + i, 0, connection_.get());
  std::int32_t value = 0;
  EXPECT_EQ(connection_->Accept(kService, &value, kListenPeerSends, INFINITE), 0);
  EXPECT_EQ(WaitForSingleObject(connection_->ListeningEvent(), 0), WAIT_OBJECT_0);
  for (int id = 0; id < kListenerCount; ++id) endpoint_.RemoveListener(id);
}

TEST_F(ConnectionTest, accept_times_out_and_leaves_the_table) {
  PowerOn(kFastScale);
  std::int32_t value = 0;
  const std::uint32_t start = GetTickCount();
  EXPECT_EQ(connection_->Accept(kService, &value, kListenPeerSends, 2000), 0);
  EXPECT_GE(GetTickCount() - start, 2000u);
  EXPECT_EQ(endpoint_.HasListeners(), 0);
  Deliver(endpoint_, Connect(kService, kSend, 10, 5));
  const auto replies = endpoint_.SentOfType(packet::CONNECT_REPLY);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Field(replies[0].bytes, packet::connect_reply::kResult), packet::connect_reply::kRefused);
}

// ----------------------------------------------------------------- lifetime

// The kernel has no handle left when Accept needs its connectEvent. A CONNECT
// that comes the moment a listener could be in the table is refused: never
// answered by a connection whose Accept then gives up and whose owner frees
// it while the receive task is still inside.
TEST_F(ConnectionTest, accept_without_its_connect_event_never_takes_a_connect) {
  PowerOn(kFastScale);
  bool handedOver = false;
  endpoint_.onListen = [&] {
    handedOver = true;
    Deliver(endpoint_, Connect(kService, kSend, 10, kRequestSeq));
  };
  std::int32_t value = 0;
  {
    HandleTableExhausted exhausted;
    EXPECT_EQ(connection_->Accept(kService, &value, kListenPeerSends, INFINITE), 0);
  }
  EXPECT_EQ(WaitForSingleObject(connection_->ListeningEvent(), 0), WAIT_OBJECT_0) << "its creator is released";
  if (!handedOver) Deliver(endpoint_, Connect(kService, kSend, 10, kRequestSeq));
  const auto replies = endpoint_.SentOfType(packet::CONNECT_REPLY);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Field(replies[0].bytes, packet::connect_reply::kResult), packet::connect_reply::kRefused);
  EXPECT_EQ(endpoint_.HasListeners(), 0);
}

// The kernel ran out of handles just as the connection made its
// listeningEvent, the last thing it makes. Its creator cannot wait for it to
// listen and goes on, so the host's CONNECT may already have been refused:
// Accept gives up at once instead of waiting for one that never comes.
TEST_F(ConnectionTest, accept_without_a_listening_event_fails_at_once) {
  PowerOn(kFastScale);
  const auto freeHandles = [] { return HandleTableExhausted().Held(); };
  const std::size_t room = freeHandles();
  auto probe = std::make_unique<CConnection>(&endpoint_);
  const std::size_t taken = room - freeHandles();  // kernel handles a connection makes
  probe.reset();
  ASSERT_GT(taken, 0u);
  std::unique_ptr<CConnection> lame;
  {
    HandleTableExhausted exhausted;
    exhausted.ReleaseSome(taken - 1);
    lame = std::make_unique<CConnection>(&endpoint_);
  }
  ASSERT_EQ(lame->ListeningEvent(), 0u) << "only the listening event is missing";

  std::int32_t value = 0;
  const std::uint32_t start = GetTickCount();
  EXPECT_EQ(lame->Accept(kService, &value, kListenPeerSends, kReadLimitMs), 0);
  EXPECT_LT(GetTickCount() - start, static_cast<std::uint32_t>(kReadLimitMs)) << "no wait for a CONNECT";
  EXPECT_EQ(endpoint_.HasListeners(), 0);
}

// An owner that never called Close: the table must not keep pointing at it.
TEST_F(ConnectionTest, destroyed_without_close_leaves_the_table) {
  PowerOn(kFastScale);
  ASSERT_EQ(Open(kSend, kLargeFile), 1);
  const int id = connection_->ConnectionId();
  connection_.reset();
  ASSERT_EQ(endpoint_.HasListeners(), 0);
  const std::size_t sent = endpoint_.SentPackets().size();
  Deliver(endpoint_, Data(id, 0, BlockSize(0)));
  EXPECT_EQ(endpoint_.SentPackets().size(), sent) << "a block for it finds nobody";
}

// The owner destroys its connection while the receive task is inside it
// with a FINISH (held there by the pause for a short file): the destruction
// waits until the packet is dealt with, so it never frees what is in use.
TEST_F(ConnectionTest, destruction_waits_for_the_packet_in_hand) {
  PowerOn(kMeasuredScale);
  ASSERT_EQ(Open(kSend, CConnection::kShortTransferBytes - 1), 1);
  std::thread receiveTask([&] { Peer(packet::FINISH, 31); });
  ASSERT_TRUE(endpoint_.WaitForSent(packet::FINISH_ACK, 1));
  const std::uint32_t acknowledged = endpoint_.SentOfType(packet::FINISH_ACK)[0].tick;
  connection_.reset();
  const std::uint32_t destroyed = GetTickCount();
  receiveTask.join();
  EXPECT_GE(destroyed - acknowledged, CConnection::kShortFinishPauseMs);
}

}  // namespace
}  // namespace transfer_test
