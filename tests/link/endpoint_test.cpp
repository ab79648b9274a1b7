// The protocol endpoint: connection packets checked and passed to their
// listener, requests nobody takes refused, everything malformed dropped
// without a reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/crc16.h"
#include "link/endpoint.h"
#include "link/packets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for the link below the endpoint. What would go out is kept in sent and hook calls in
// connectRequests, both in call order, so a test can check a reply as well as its absence.
class RecordingEndpoint final : public CEndpoint {
 public:
  // Counts up before returning, so the first number handed out is 1.
  int NextSequence() override { return ++sequence; }
  // Copies the bytes, so a test can still read them once the caller's buffer is gone.
  int SendPacket(const std::uint8_t* packet, int length) override {
    sent.emplace_back(packet, packet + length);
    return 1;
  }
  int IsLinkUp() override { return 1; }
  // Logs the request before running the test's own hook, which may call back into the endpoint,
  // for instance to add a listener. Calling an empty std::function would throw, hence the check.
  void OnConnectRequest(int service, int direction) override {
    connectRequests.push_back({service, direction});
    if (onConnectRequest) onConnectRequest(service);
  }

  int sequence = 0;
  std::vector<Bytes> sent;
  std::vector<std::pair<int, int>> connectRequests;
  std::function<void(int service)> onConnectRequest;
};

// A listener that answers nothing, so whatever shows up in the endpoint's sent list comes from the
// endpoint itself.
class RecordingSink final : public CPacketSink {
 public:
  void OnPacket(const std::uint8_t* packet, int length) override { packets.emplace_back(packet, packet + length); }
  void OnEvent(int code, int arg) override { events.push_back({code, arg}); }

  std::vector<Bytes> packets;
  std::vector<std::pair<int, int>> events;
};

// Overwrites the last two bytes with the CRC of all bytes before them, high byte first: 0x1234 is
// stored as 0x12, 0x34. The packet must already include room for this trailer. Applied to a
// finished packet it changes nothing if the trailer was right, which is how replies are checked.
Bytes WithCrc(Bytes packet) {
  // Built on each call, because the packets of DropTest are made while the tests are registered,
  // before a test body could have done it.
  Crc16BuildTable();
  const std::uint32_t crc = Crc16(packet.data(), static_cast<int>(packet.size()) - 2);
  packet[packet.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
  packet[packet.size() - 1] = static_cast<std::uint8_t>(crc);
  return packet;
}

Bytes Connect(int service, int direction, int requestSeq) {
  namespace connect = packet::connect;
  Bytes packet(connect::kLength);
  packet[0] = packet::CONNECT;
  packet::PutLe32(&packet[connect::kService], service);
  packet::PutLe32(&packet[connect::kDirection], direction);
  packet::PutLe32(&packet[connect::kValue], 1000);
  packet::PutLe32(&packet[connect::kRequestSeq], requestSeq);
  return WithCrc(packet);
}

// count sizes the packet, declared is only what its header claims. Data(0, 4, 5) therefore claims
// one byte more than it was sized for, under a valid CRC.
Bytes Data(int connectionId, int count, int declared) {
  namespace data = packet::data;
  Bytes packet(static_cast<std::size_t>(data::kHeaderLength + count));
  packet[0] = packet::DATA;
  packet::PutLe32(&packet[data::kConnectionId], connectionId);
  packet::PutLe32(&packet[data::kCount], declared);
  return WithCrc(packet);
}

// Returns the endpoint's verdict: the tests expect 1 for a packet it dealt with, even by dropping
// it, and 0 for one it leaves to others.
int Deliver(CEndpoint& endpoint, const Bytes& packet) {
  return endpoint.OnFrame(packet.data(), static_cast<int>(packet.size()));
}

// How a CONNECT for service 128, direction 1 (the host sends), fares.
struct ConnectCase {
  std::string name;
  int listenService;  // -1: nobody listens
  int listenFlags;
  int earlierConnects;  // CONNECTs the listener already got
  // True: the listener gets the packet. False: the endpoint sends a refusal itself.
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in its messages
// instead of raw bytes.
void PrintTo(const ConnectCase& c, std::ostream* out) { *out << c.name; }

class ConnectTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectTest, accepted_or_refused_with_request_seq_copied) {
  const ConnectCase& c = GetParam();
  RecordingEndpoint endpoint;
  RecordingSink sink;
  if (c.listenService >= 0) endpoint.AddListener(c.listenService, c.listenFlags, &sink);
  // Request seqs start at 10, so these differ from the request under test.
  for (int i = 0; i < c.earlierConnects; ++i) Deliver(endpoint, Connect(128, 1, 10 + i));
  const std::size_t packetsBefore = sink.packets.size();

  // Four different bytes in the seq reveal a reply that swaps or cuts them.
  ASSERT_EQ(Deliver(endpoint, Connect(128, 1, 0x01020304)), 1);
  // The hook is told of the request in the refused cases too.
  EXPECT_EQ(endpoint.connectRequests.back(), std::make_pair(128, 1));
  if (c.accepted) {
    EXPECT_TRUE(endpoint.sent.empty()) << "the listener answers, not the endpoint";
    ASSERT_EQ(sink.packets.size(), packetsBefore + 1);
    EXPECT_EQ(sink.packets.back(), Connect(128, 1, 0x01020304));
    return;
  }
  EXPECT_EQ(sink.packets.size(), packetsBefore);
  ASSERT_EQ(endpoint.sent.size(), 1u);
  const Bytes& reply = endpoint.sent[0];
  namespace r = packet::connect_reply;
  ASSERT_EQ(reply.size(), static_cast<std::size_t>(r::kLength));
  EXPECT_EQ(reply[0], packet::CONNECT_REPLY);
  EXPECT_EQ(packet::GetLe32(&reply[r::kService]), 128);
  EXPECT_EQ(packet::GetLe32(&reply[r::kRequestSeq]), 0x01020304);
  EXPECT_EQ(packet::GetLe32(&reply[r::kResult]), r::kRefused);
  EXPECT_EQ(reply, WithCrc(reply)) << "trailer is the CRC-16, high byte first";
  EXPECT_EQ(endpoint.HasListeners(), c.listenService >= 0 ? 1 : 0) << "a refusal leaves the table alone";
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ConnectTest,
    ::testing::Values(ConnectCase{"listener_takes_sending_peer", 128, kListenPeerSends, 0, true},
                      ConnectCase{"nobody_listens", -1, 0, 0, false},
                      ConnectCase{"other_service_listens", 129, kListenPeerSends, 0, false},
                      ConnectCase{"listener_busy_with_earlier_connect", 128, kListenPeerSends, 1, false},
                      ConnectCase{"listener_does_not_take_sending_peer", 128, 0, 0, false}),
    [](const auto& info) { return info.param.name; });

// Malformed connection packets are dealt with (1) by dropping them: no
// reply, no hook, nothing for the listener.
struct DropCase {
  std::string name;
  Bytes packet;
};

void PrintTo(const DropCase& c, std::ostream* out) { *out << c.name; }

class DropTest : public ::testing::TestWithParam<DropCase> {};

TEST_P(DropTest, dropped_silently) {
  RecordingEndpoint endpoint;
  RecordingSink sink;
  // The id must be 0, since the cases with a bad count address connection 0: they are then dropped
  // for their count and not for an unknown id.
  ASSERT_EQ(endpoint.AddListener(128, kListenPeerSends, &sink), 0);
  EXPECT_EQ(Deliver(endpoint, GetParam().packet), 1);
  EXPECT_TRUE(endpoint.sent.empty());
  EXPECT_TRUE(endpoint.connectRequests.empty());
  EXPECT_TRUE(sink.packets.empty());
}

// Flipping one bit of the trailer is certain to make it differ from the right CRC.
Bytes BadCrc(Bytes packet) {
  packet.back() ^= 0x01;
  return packet;
}

// Removes the byte just before the two-byte trailer, so the length is the only thing wrong. The
// packet needs at least three bytes.
Bytes Shortened(Bytes packet) {
  packet.erase(packet.end() - 3);  // one byte short, trailer recomputed
  return WithCrc(packet);
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, DropTest,
    ::testing::Values(DropCase{"connect_with_wrong_crc", BadCrc(Connect(128, 1, 5))},
                      DropCase{"connect_one_byte_short", Shortened(Connect(128, 1, 5))},
                      DropCase{"data_for_unknown_connection", Data(7, 4, 4)},
                      DropCase{"data_count_beyond_its_bytes", Data(0, 4, 5)},
                      DropCase{"data_count_negative", Data(0, 4, -1)}),
    [](const auto& info) { return info.param.name; });

TEST(EndpointTest, data_reaches_its_connection_until_the_entry_is_freed) {
  RecordingEndpoint endpoint;
  RecordingSink first;
  RecordingSink second;
  ASSERT_EQ(endpoint.AddListener(128, kListenPeerSends, &first), 0);
  ASSERT_EQ(endpoint.AddListener(129, kListenPeerSends, &second), 1);
  EXPECT_EQ(Deliver(endpoint, Data(1, 4, 4)), 1);
  EXPECT_TRUE(first.packets.empty());
  EXPECT_EQ(second.packets.size(), 1u);

  endpoint.RemoveListener(1);
  EXPECT_EQ(Deliver(endpoint, Data(1, 4, 4)), 1);
  EXPECT_EQ(second.packets.size(), 1u) << "a freed entry keeps its id but is never matched";
  EXPECT_TRUE(endpoint.sent.empty());
}

TEST(EndpointTest, sixth_listener_refused_and_ids_never_reused) {
  RecordingEndpoint endpoint;
  RecordingSink sink;
  for (int i = 0; i < kListenerCount; ++i) EXPECT_EQ(endpoint.AddListener(100 + i, 0, &sink), i);
  EXPECT_EQ(endpoint.AddListener(200, 0, &sink), -1);
  endpoint.RemoveListener(2);
  // The freed place is used again under the next new id, not under 2.
  EXPECT_EQ(endpoint.AddListener(200, 0, &sink), kListenerCount);
  // Runs up to and including kListenerCount, the id given last; id 2 is removed a second time.
  for (int id = 0; id <= kListenerCount; ++id) endpoint.RemoveListener(id);
  EXPECT_EQ(endpoint.HasListeners(), 0);
}

// The table is empty when the CONNECT arrives, so this passes only if the endpoint looks for a
// listener after calling the hook.
TEST(EndpointTest, hook_may_start_the_listener_that_takes_the_connect) {
  RecordingEndpoint endpoint;
  RecordingSink sink;
  endpoint.onConnectRequest = [&](int service) { endpoint.AddListener(service, kListenPeerSends, &sink); };
  EXPECT_EQ(Deliver(endpoint, Connect(128, 1, 9)), 1);
  EXPECT_EQ(sink.packets.size(), 1u);
  EXPECT_TRUE(endpoint.sent.empty());
}

TEST(EndpointTest, other_types_are_left_to_the_host_link) {
  RecordingEndpoint endpoint;
  const Bytes console{packet::CONSOLE, 0, 0, 0, 0, 0, 0, 0, 0};
  // Length and CRC are right, so the 0 expected below is due to the type alone.
  const Bytes reply = WithCrc(Bytes(packet::connect_reply::kLength, packet::CONNECT_REPLY));
  EXPECT_EQ(Deliver(endpoint, console), 0);
  EXPECT_EQ(Deliver(endpoint, reply), 0) << "the loader never connects, so it takes no CONNECT_REPLY";
}

TEST(EndpointTest, link_lost_reaches_every_listener) {
  RecordingEndpoint endpoint;
  RecordingSink a;
  RecordingSink b;
  endpoint.AddListener(128, 0, &a);
  endpoint.AddListener(129, 0, &b);
  // A different code must not be passed on; comparing the whole event lists below would show it.
  endpoint.NotifyListeners(LINK_LOST + 1, 5);
  endpoint.NotifyListeners(LINK_LOST, 7);
  EXPECT_EQ(a.events, (std::vector<std::pair<int, int>>{{LINK_LOST, 7}}));
  EXPECT_EQ(b.events, (std::vector<std::pair<int, int>>{{LINK_LOST, 7}}));
}

}  // namespace
