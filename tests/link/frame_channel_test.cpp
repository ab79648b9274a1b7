// The framed channel over a stand-in port: frame bytes both ways, the
// decoder's recovery rules, the size limits, and detaching.
//
// Line examples cover: stuffing of payload and sum, leading and empty
// frames, a wrong sum followed by a good frame, an unknown escape pair (also
// one that swallows an END), garbage before a frame, the capacity edge from
// both sides, two frames in one port read and one frame over two reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "link/frame_channel.h"
#include "tests/link/fake_stream.h"

namespace {

using link_test::Bytes;
using link_test::FakeStream;

struct Received {
  int result;
  Bytes payload;  // checked when result > 0
};

struct LineExample {
  std::string name;
  std::vector<Bytes> reads;             // what each read of the port returns
  std::vector<Received> received;       // successive ReceiveFrame results
  int capacity = 64;                    // payload and sum
  bool encodes = false;                 // SendFrame(received[0].payload) puts exactly the reads on the line
  int portReads = -1;                   // reads the decoding needed; -1: not checked
};

void PrintTo(const LineExample& example, std::ostream* out) { *out << example.name; }

class LineExampleTest : public ::testing::TestWithParam<LineExample> {
 protected:
  // Owned on the heap: the channel's buffers are large.
  std::unique_ptr<CFrameChannel> channel_ = std::make_unique<CFrameChannel>();
  FakeStream stream_;
};

TEST_P(LineExampleTest, decodes_and_encodes) {
  const LineExample& example = GetParam();
  for (const Bytes& chunk : example.reads) stream_.AddChunk(chunk);
  stream_.SetAlive(false);  // once the chunks are read, an empty read ends the call
  ASSERT_EQ(channel_->Attach(&stream_), 1);

  Bytes buffer(static_cast<std::size_t>(example.capacity));
  for (std::size_t i = 0; i < example.received.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const Received& expected = example.received[i];
    const int result = channel_->ReceiveFrame(buffer.data(), example.capacity);
    ASSERT_EQ(result, expected.result);
    if (result > 0) {
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + result), expected.payload);
    }
  }
  EXPECT_EQ(channel_->ReceiveFrame(buffer.data(), example.capacity), 0) << "nothing left on the line";
  if (example.portReads >= 0) {
    EXPECT_EQ(stream_.FilledReads(), example.portReads);
  }

  if (example.encodes) {
    const Bytes& payload = example.received[0].payload;
    ASSERT_EQ(channel_->SendFrame(payload.data(), static_cast<int>(payload.size())), 1);
    Bytes line;
    for (const Bytes& chunk : example.reads) line.insert(line.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(stream_.Written(), line);
  }
  channel_->Detach();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LineExampleTest,
    ::testing::Values(
        LineExample{"sum_follows_payload", {{0xC0, 0x01, 0x02, 0x03, 0x06, 0xC0}}, {{3, {0x01, 0x02, 0x03}}},
                    64, true},
        LineExample{"end_byte_and_its_sum_both_stuffed", {{0xC0, 0xDB, 0xDC, 0xDB, 0xDC, 0xC0}}, {{1, {0xC0}}},
                    64, true},
        LineExample{"escape_byte_stuffed", {{0xC0, 0xDB, 0xDD, 0x05, 0xE0, 0xC0}}, {{2, {0xDB, 0x05}}}, 64,
                    true},
        LineExample{"leading_empty_frames_skipped",
                    {{0xC0, 0xC0, 0xC0, 0x01, 0x02, 0x03, 0x06, 0xC0}},
                    {{3, {0x01, 0x02, 0x03}}}},
        LineExample{"wrong_sum_then_good_frame",
                    {{0xC0, 0x01, 0x02, 0x03, 0x07, 0xC0, 0xC0, 0x04, 0x04, 0xC0}},
                    {{0, {}}, {1, {0x04}}}},
        LineExample{"unknown_escape_pair_dropped", {{0xC0, 0xDB, 0x41, 0x01, 0x01, 0xC0}}, {{1, {0x01}}}},
        LineExample{"escape_swallows_end_and_frame_runs_on",
                    {{0xC0, 0x01, 0xDB, 0xC0, 0x02, 0x03, 0xC0}},
                    {{2, {0x01, 0x02}}}},
        LineExample{"garbage_before_frame_fails_alone",
                    {{0x55, 0x66, 0xC0, 0x01, 0x02, 0x03, 0x06, 0xC0}},
                    {{0, {}}, {3, {0x01, 0x02, 0x03}}}},
        LineExample{"empty_payload_yields_zero", {{0xC0, 0x00, 0xC0, 0xC0, 0x04, 0x04, 0xC0}},
                    {{0, {}}, {1, {0x04}}}},
        LineExample{"payload_and_sum_fill_capacity_exactly", {{0xC0, 0x01, 0x02, 0x03, 0x06, 0xC0}},
                    {{3, {0x01, 0x02, 0x03}}}, 4},
        LineExample{"one_byte_over_capacity_discards_frame",
                    {{0xC0, 0x01, 0x02, 0x03, 0x04, 0x0A, 0xC0, 0xC0, 0x04, 0x04, 0xC0}},
                    {{1, {0x04}}}, 4},
        LineExample{"rest_after_overflow_fails_as_a_frame_of_its_own",
                    {{0xC0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x0F, 0xC0, 0xC0, 0x04, 0x04, 0xC0}},
                    {{0, {}}, {1, {0x04}}}, 4},
        LineExample{"two_frames_in_one_read",
                    {{0xC0, 0x01, 0x01, 0xC0, 0xC0, 0x02, 0x02, 0xC0}},
                    {{1, {0x01}}, {1, {0x02}}}, 64, false, 1},
        LineExample{"frame_over_two_reads", {{0xC0, 0x01}, {0x02, 0x03, 0x06, 0xC0}}, {{3, {0x01, 0x02, 0x03}}},
                    64, false, 2}),
    [](const auto& info) { return info.param.name; });

class ChannelTest : public ::testing::Test {
 protected:
  std::unique_ptr<CFrameChannel> channel_ = std::make_unique<CFrameChannel>();
  FakeStream stream_;
};

// The encode buffer holds the worst case of 32,766 bytes (all stuffed); one
// byte more must be refused whole, never written past the buffer.
TEST_F(ChannelTest, payload_limit_is_32766_bytes_all_stuffed) {
  channel_->Attach(&stream_);
  // 192 bytes 0xDB and the rest 0xC0 make the sum 0xC0 too: every byte stuffed.
  Bytes largest(kMaxFramePayload, 0xC0);
  std::fill_n(largest.begin(), 192, 0xDB);
  ASSERT_EQ(channel_->SendFrame(largest.data(), kMaxFramePayload), 1);
  EXPECT_EQ(stream_.Written().size(), 65536u);

  const Bytes tooLong(kMaxFramePayload + 1, 0x00);
  EXPECT_EQ(channel_->SendFrame(tooLong.data(), kMaxFramePayload + 1), 0);
  EXPECT_EQ(stream_.Written().size(), 65536u) << "a refused payload writes nothing";
  channel_->Detach();
}

TEST_F(ChannelTest, frame_written_whole_through_a_queue_that_takes_two_bytes_at_a_time) {
  stream_.SetWriteLimit(2);
  channel_->Attach(&stream_);
  const Bytes payload{0x01, 0xC0, 0x03};
  ASSERT_EQ(channel_->SendFrame(payload.data(), 3), 1);
  EXPECT_EQ(stream_.Written(), (Bytes{0xC0, 0x01, 0xDB, 0xDC, 0x03, 0xC4, 0xC0}));
  channel_->Detach();
}

TEST_F(ChannelTest, send_fails_when_the_stream_dies_before_the_last_byte) {
  stream_.SetWriteBudget(3);
  stream_.SetAlive(false);
  channel_->Attach(&stream_);
  const Bytes payload{0x01, 0x02, 0x03};
  EXPECT_EQ(channel_->SendFrame(payload.data(), 3), 0);
  channel_->Detach();
}

TEST_F(ChannelTest, detached_channel_returns_at_once_and_holds_no_reference) {
  Bytes buffer(16);
  const Bytes payload{0x01};
  EXPECT_EQ(channel_->SendFrame(payload.data(), 1), 0);
  EXPECT_EQ(channel_->ReceiveFrame(buffer.data(), 16), 0);

  channel_->Attach(&stream_);
  EXPECT_EQ(stream_.RefCount(), 1);
  channel_->Detach();
  EXPECT_EQ(stream_.RefCount(), 0);
  EXPECT_EQ(channel_->SendFrame(payload.data(), 1), 0);
  EXPECT_TRUE(stream_.Written().empty());
}

// Detach must never wait for a receive that waits for bytes: the receive
// sees the detach at its next empty read and returns 0.
TEST_F(ChannelTest, detach_ends_a_receive_waiting_for_bytes) {
  channel_->Attach(&stream_);
  std::atomic<int> result{-1};
  std::thread receiver([&] {
    Bytes buffer(16);
    result = channel_->ReceiveFrame(buffer.data(), 16);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  channel_->Detach();
  receiver.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(stream_.RefCount(), 0) << "the receive dropped its own reference";
}

class SelfDeletingStream final : public CPortStream {
 public:
  explicit SelfDeletingStream(bool* deleted) : CPortStream(1), deleted_(deleted) {}
  ~SelfDeletingStream() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

TEST(PortStreamTest, auto_delete_stream_goes_with_its_last_reference_and_port_less_io_is_empty) {
  bool deleted = false;
  auto* stream = new SelfDeletingStream(&deleted);
  std::uint8_t byte = 0;
  EXPECT_EQ(stream->Write(&byte, 1), 0) << "no port bound";
  EXPECT_EQ(stream->Read(&byte, 1), 0);
  EXPECT_EQ(stream->IsAlive(), 1);
  stream->AddRef();
  EXPECT_EQ(stream->AddRef(), 2);
  EXPECT_EQ(stream->Release(), 1);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(stream->Release(), 0);
  EXPECT_TRUE(deleted);
}

}  // namespace
