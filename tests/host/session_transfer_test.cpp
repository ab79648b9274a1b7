// What the session hands to the file server: requests and cancels by kind,
// connection packets only with a right CRC trailer, and packets sent as they
// are, up to the largest the board receives (beyond the host's own encode
// limit for frames it decodes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_session.h"
#include "link/frame_codec.h"
#include "link/packets.h"
#include "tests/host/fake_loader.h"
#include "tests/host/test_packets.h"

namespace {

using host::RequestKind;
using host_test::Bytes;
using host_test::Packet;

// The buffer starts at the codec's longest possible encoding and is then cut to the length
// EncodeFrame returns, so callers feed only real frame bytes.
Bytes Frame(const Bytes& payload) {
  Bytes frame(static_cast<std::size_t>(MaxEncodedFrameLength(static_cast<int>(payload.size()))));
  frame.resize(static_cast<std::size_t>(EncodeFrame(payload.data(), static_cast<int>(payload.size()), frame.data(),
                                                    static_cast<int>(frame.size()))));
  return frame;
}

struct Session {
  // The writer appends to line and reports success each time. It and the listener's callbacks
  // capture this, so a Session must stay where it was built: a copy or move would leave them
  // writing into the old object.
  Session()
      : session([this](const std::uint8_t* bytes, std::size_t length) {
                  line.insert(line.end(), bytes, bytes + length);
                  return true;
                },
                Listener()) {}

  host::HostSession::Listener Listener() {
    host::HostSession::Listener listener;
    listener.requested = [this](RequestKind kind, std::string_view name) {
      events.push_back((kind == RequestKind::kFile ? "file " : "info ") + std::string(name));
    };
    listener.cancelled = [this](RequestKind kind) {
      events.push_back(kind == RequestKind::kFile ? "file cancel" : "info cancel");
    };
    listener.connectionPacket = [this](const std::uint8_t* packet, int length) {
      connection.emplace_back(packet, packet + length);
      return true;
    };
    return listener;
  }
  void Feed(const Bytes& packet) {
    const Bytes frame = Frame(packet);
    session.FeedLine(frame.data(), frame.size());
  }

  Bytes line;
  std::vector<std::string> events;
  std::vector<Bytes> connection;
  // Declared last, so line, events and connection exist before the session that fills them and
  // outlive it.
  host::HostSession session;
};

TEST(SessionTransfer, requests_and_cancels_are_reported_by_kind) {
  Session s;
  // The third word counts the name's characters without the closing NUL: 7 for FW.BIN plus CR, 6
  // for the plain name below. The CR reaches the listener untouched.
  s.Feed(Packet(packet::FILE_REQUEST, {1, 1, 7}, std::string("FW.BIN\r") + '\0'));
  s.Feed(Packet(packet::INFO_REQUEST, {2, 1, 6}, std::string("FW.BIN") + '\0'));
  s.Feed(Packet(packet::FILE_CANCEL, {3}));
  s.Feed(Packet(packet::INFO_CANCEL, {4}));
  s.Feed(Packet(packet::INFO_REQUEST, {5, 1, 60}, "short"));  // count beyond the packet: dropped
  EXPECT_EQ(s.events, (std::vector<std::string>{"file FW.BIN\r", "info FW.BIN", "file cancel", "info cancel"}));
}

TEST(SessionTransfer, connection_packets_pass_only_with_a_right_trailer) {
  Session s;
  const Bytes ack = host_test::Answer(packet::DATA_ACK, {7, 3});
  Bytes damaged = ack;
  // One flipped bit leaves the length as it was, so only the check against the trailer can reject
  // this packet.
  damaged[5] ^= 0x40;
  s.Feed(ack);
  s.Feed(damaged);
  s.Feed(Bytes(ack.begin(), ack.end() - 1));  // shorter than its type
  ASSERT_EQ(s.connection.size(), 1u);
  EXPECT_EQ(s.connection[0], ack);
}

TEST(SessionTransfer, packets_go_out_as_they_are_and_share_the_counter) {
  Session s;
  EXPECT_EQ(s.session.NextSequence(), 1);
  s.session.SendKeys("k");  // uses the same counter
  // NextSequence uses up the number it returns: 1 went to the call above, 2 to SendKeys, so 3
  // comes next.
  EXPECT_EQ(s.session.NextSequence(), 3);

  s.line.clear();
  Bytes largest(host::HostSession::kMaxPacketToBoard, kFrameEnd);  // every byte stuffed
  largest[0] = packet::DATA;
  EXPECT_TRUE(s.session.SendPacket(largest));
  Bytes decoded(70000);
  FrameDecoder decoder(decoded.data(), static_cast<int>(decoded.size()));
  int frames = 0;
  for (const std::uint8_t byte : s.line) {
    // The payload lies in decoded once kFrame is reported, so it is compared before the next byte
    // is fed.
    if (decoder.Feed(byte) == FrameDecoder::Event::kFrame) {
      ++frames;
      EXPECT_EQ(Bytes(decoded.begin(), decoded.begin() + decoder.PayloadLength()), largest);
    }
  }
  EXPECT_EQ(frames, 1);

  s.line.clear();
  largest.push_back(0);  // one byte more than the board takes
  EXPECT_FALSE(s.session.SendPacket(largest));
  EXPECT_FALSE(s.session.SendPacket({}));
  // An empty line shows that both packets, the one too long and the empty one, were refused before
  // a byte was written.
  EXPECT_TRUE(s.line.empty());
}

}  // namespace
