// The file receiver from start to its event, through the real endpoint and in
// board time, so its 30 s read limit passes quickly.
//
// Cases: exactly the capacity (a 2 MiB image) and one byte more; 3,000
// announced, 2,000 sent, FINISH; no FINISH at all; the host's CLOSE and a
// lost link in the middle; a CONNECT with direction 2; a 500-byte file whose
// FINISH follows its block at once; blocks beyond the capacity although the
// announced length fits; a full listener table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/connection.h"
#include "link/file_receiver.h"
#include "tests/link/transfer_bench.h"

namespace transfer_test {
namespace {

constexpr int kService = 128;
constexpr double kFastScale = 50;   // the 30 s read limit in 0.6 s of host time
constexpr double kSlowScale = 5;    // the 1,000 ms FINISH pause in 200 ms of host time
constexpr std::int32_t kImageCapacity = 2097152;
constexpr int kLargestBlock = 32752;  // the largest packet the host link takes, less the DATA header
constexpr int kGuardBytes = 64;       // after the capacity: must stay untouched
constexpr std::uint8_t kGuardByte = 0xEE;
constexpr int kReadLimitMs = 30000;

enum class End {
  kFinish,
  kPeerClose,
  kLinkLost,
  kNothing,  // the host goes quiet
};

struct ReceiverCase {
  std::string name;
  double scale;
  std::int32_t capacity;
  int direction;
  std::int32_t announced;
  std::vector<int> blocks;  // sizes, sent in order
  bool paced;               // each block waits for the receiver's line about it
  End end;
  std::string screen;       // all the receiver prints
  std::int32_t length;      // the length variable at the end
  int ownRequest;           // the CLOSE or FINISH the loader sends, -1: none
};

void PrintTo(const ReceiverCase& c, std::ostream* out) { *out << c.name; }

std::vector<int> Split(int total, int blockSize) {
  std::vector<int> blocks;
  for (int left = total; left > 0; left -= blockSize) blocks.push_back(std::min(left, blockSize));
  return blocks;
}

// "Recv %d bytes\n" for each block that fits in capacity.
std::string RecvLines(const std::vector<int>& blocks, std::int32_t capacity) {
  std::string lines;
  std::int64_t total = 0;
  for (int size : blocks) {
    if (total + size > capacity) break;
    total += size;
    lines += "Recv " + std::to_string(total) + " bytes\n";
  }
  return lines;
}

std::string Opening(std::int32_t announced) {
  return "recv file length=" + std::to_string(announced) + "\nconnect=1\n";
}

class ReceiverTest : public ::testing::Test {
 protected:
  void PowerOn(double scale) { bench_ = std::make_unique<BoardBench>(scale); }

  void TearDown() override {
    // A receiver frees itself a little after its event; wait for that before
    // the endpoint and the board go.
    const auto limit = std::chrono::steady_clock::now() + kHostPatience;
    while (CFileReceiver::Alive() != 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(CFileReceiver::Alive(), 0);
    if (done_ != 0) CloseHandle(done_);
  }

  int Start(std::int32_t capacity) {
    buffer_.assign(static_cast<std::size_t>(capacity) + kGuardBytes, kGuardByte);
    length_ = capacity;
    done_ = CreateEventA(nullptr, 1, 0, nullptr);
    return CFileReceiver::Start(kService, buffer_.data(), &endpoint_, done_, &length_);
  }
  // The connection id the receiver's CONNECT_REPLY carries.
  int Connect(int direction, std::int32_t announced) {
    Deliver(endpoint_, transfer_test::Connect(kService, direction, announced, 1));
    const auto replies = endpoint_.SentOfType(packet::CONNECT_REPLY);
    EXPECT_EQ(replies.size(), 1u);
    if (replies.empty()) return -1;
    EXPECT_EQ(Field(replies[0].bytes, packet::connect_reply::kResult), packet::connect_reply::kAccepted);
    return Field(replies[0].bytes, packet::connect_reply::kConnectionId);
  }
  // Waits (host time, generous) for the receiver's event.
  bool WaitDone() {
    const auto limit = std::chrono::steady_clock::now() + kHostPatience;
    while (WaitForSingleObject(done_, 100) != WAIT_OBJECT_0) {
      if (std::chrono::steady_clock::now() > limit) return false;
    }
    return true;
  }
  // The loader's own CLOSE and FINISH packets.
  std::vector<Sent> OwnRequests() {
    std::vector<Sent> found;
    for (Sent& packet : endpoint_.SentPackets()) {
      if (packet.bytes[0] == packet::CLOSE || packet.bytes[0] == packet::FINISH) found.push_back(std::move(packet));
    }
    return found;
  }
  bool GuardIntact(std::int32_t capacity) const {
    for (std::size_t i = static_cast<std::size_t>(capacity); i < buffer_.size(); ++i) {
      if (buffer_[i] != kGuardByte) return false;
    }
    return true;
  }

  std::unique_ptr<BoardBench> bench_;  // first: outlives everything the receiver touches
  RecordingEndpoint endpoint_;
  std::vector<std::uint8_t> buffer_;
  std::int32_t length_ = 0;
  HANDLE done_ = 0;
};

class ReceiverOutcomeTest : public ReceiverTest, public ::testing::WithParamInterface<ReceiverCase> {};

TEST_P(ReceiverOutcomeTest, prints_reports_and_signals) {
  const ReceiverCase& c = GetParam();
  PowerOn(c.scale);
  ASSERT_EQ(Start(c.capacity), 1);
  EXPECT_EQ(endpoint_.HasListeners(), 1) << "listening once Start returns";
  const int id = Connect(c.direction, c.announced);

  std::int64_t total = 0;
  bool cutOff = false;
  std::string expectedData;
  for (std::size_t seq = 0; seq < c.blocks.size(); ++seq) {
    const int size = c.blocks[seq];
    Deliver(endpoint_, Data(id, static_cast<int>(seq), size));
    if (total + size > c.capacity) {
      cutOff = true;  // nothing after this block is taken
      break;
    }
    total += size;
    for (int i = 0; i < size; ++i) expectedData += static_cast<char>(BlockByte(static_cast<int>(seq), i));
    if (c.paced) {
      ASSERT_TRUE(bench_->WaitForScreen("Recv " + std::to_string(total) + " bytes\n"));
    }
  }
  switch (c.end) {
    case End::kFinish: Deliver(endpoint_, Control(packet::FINISH, id, 900)); break;
    case End::kPeerClose: Deliver(endpoint_, Control(packet::CLOSE, id, 901)); break;
    case End::kLinkLost: endpoint_.NotifyListeners(LINK_LOST, 0); break;
    case End::kNothing: break;
  }

  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(bench_->Screen(), c.screen);
  EXPECT_EQ(length_, c.length);
  EXPECT_TRUE(GuardIntact(c.capacity)) << "nothing written past the capacity";
  if (c.length > 0) {
    EXPECT_EQ(std::string(buffer_.begin(), buffer_.begin() + c.length), expectedData);
  }
  const auto own = OwnRequests();
  if (c.ownRequest < 0) {
    EXPECT_TRUE(own.empty());
  } else {
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].bytes[0], c.ownRequest);
    EXPECT_EQ(Field(own[0].bytes, packet::control::kConnectionId), id);
    if (c.end == End::kNothing && !c.blocks.empty() && !cutOff) {
      const auto acks = endpoint_.SentOfType(packet::DATA_ACK);
      ASSERT_FALSE(acks.empty());
      EXPECT_GE(own[0].tick - acks.back().tick, static_cast<std::uint32_t>(kReadLimitMs))
          << "the read limit ran out first";
    }
  }
  EXPECT_EQ(endpoint_.HasListeners(), 0) << "the connection left the table";
}

std::vector<ReceiverCase> OutcomeCases() {
  const std::vector<int> image = Split(kImageCapacity, kLargestBlock);
  const int kSend = packet::connect::kDirectionSend;
  return {
      {"exact_capacity_received", kFastScale, kImageCapacity, kSend, kImageCapacity, image, true, End::kFinish,
       Opening(kImageCapacity) + RecvLines(image, kImageCapacity) + "transfer completed\n", kImageCapacity, -1},
      {"one_byte_over_capacity_refused", kFastScale, kImageCapacity, kSend, kImageCapacity + 1, {}, true,
       End::kNothing, "recv file length=2097153\nfile size too large\n", 0, packet::CLOSE},
      {"finish_before_the_announced_count", kFastScale, 4000, kSend, 3000, {1000, 1000}, true, End::kFinish,
       Opening(3000) + "Recv 1000 bytes\nRecv 2000 bytes\ntransfer completed\nnRcvCnt!=nFileSize\n", 0, -1},
      {"no_finish_ends_after_the_read_limit", kFastScale, 4000, kSend, 2000, {1000, 1000}, true, End::kNothing,
       Opening(2000) + "Recv 1000 bytes\nRecv 2000 bytes\ntransfer completed\n", 2000, packet::CLOSE},
      {"host_close_in_the_middle", kFastScale, 4000, kSend, 3000, {1000}, true, End::kPeerClose,
       Opening(3000) + "Recv 1000 bytes\nerror--remote reject\nnRcvCnt!=nFileSize\n", 0, -1},
      {"link_lost_in_the_middle", kFastScale, 4000, kSend, 3000, {1000}, true, End::kLinkLost,
       Opening(3000) + "Recv 1000 bytes\nerror--Network failed\nnRcvCnt!=nFileSize\n", 0, -1},
      // The peer wants to receive: no blocks ever come, and the loader ends with FINISH.
      {"connect_with_direction_2", kFastScale, 4000, 2, 3000, {}, true, End::kNothing,
       Opening(0) + "transfer completed\n", 0, packet::FINISH},
      // No pacing: FINISH right behind the block, the pause lets the receiver take it.
      {"file_of_500_bytes_finished_at_once", kSlowScale, 4000, kSend, 500, {500}, false, End::kFinish,
       Opening(500) + "Recv 500 bytes\ntransfer completed\n", 500, -1},
      // The announced length fits, the blocks do not: cut off at the capacity.
      {"blocks_beyond_the_capacity_cut_off", kFastScale, 1500, kSend, 1000, {1000, 1000}, true, End::kNothing,
       Opening(1000) + "Recv 1000 bytes\nerror--local canceled\nnRcvCnt!=nFileSize\n", 0, packet::CLOSE},
      {"first_block_beyond_the_capacity_cut_off", kFastScale, 1000, kSend, 500, {1200}, true, End::kNothing,
       Opening(500) + "error--local canceled\nnRcvCnt!=nFileSize\n", 0, packet::CLOSE},
  };
}

INSTANTIATE_TEST_SUITE_P(Transfers, ReceiverOutcomeTest, ::testing::ValuesIn(OutcomeCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ReceiverTest, full_listener_table_fails_listening_and_signals) {
  PowerOn(kFastScale);
  CConnection holder(&endpoint_);  // only a sink for the entries that fill the table
  for (int i = 0; i < kListenerCount; ++i) ASSERT_EQ(endpoint_.AddListener(200 + i, 0, &holder), i);
  ASSERT_EQ(Start(100), 1);
  ASSERT_TRUE(WaitDone());
  EXPECT_EQ(bench_->Screen(), "Listen file time-out or fails\n");
  EXPECT_EQ(length_, 0);
  for (int id = 0; id < kListenerCount; ++id) endpoint_.RemoveListener(id);
}

}  // namespace
}  // namespace transfer_test
