// The host tool's session logic without a terminal: what it answers, shows
// and sends for each packet the board may send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_session.h"
#include "link/frame_codec.h"
#include "link/packets.h"
#include "tests/host/test_packets.h"

namespace {

using host_test::Packet;
using Bytes = std::vector<std::uint8_t>;

// Allocates the longest frame the payload could encode to, then trims it to the length EncodeFrame
// returned, so no spare bytes trail the frame when frames are joined.
Bytes Frame(const Bytes& payload) {
  Bytes frame(static_cast<std::size_t>(MaxEncodedFrameLength(static_cast<int>(payload.size()))));
  frame.resize(static_cast<std::size_t>(
      EncodeFrame(payload.data(), static_cast<int>(payload.size()), frame.data(), static_cast<int>(frame.size()))));
  return frame;
}

// Decodes what the session wrote to the line.
std::vector<Bytes> Packets(const Bytes& line) {
  std::vector<Bytes> packets;
  // Room for one decoded payload at a time: every frame is read from the start of this buffer.
  Bytes buffer(70000);
  FrameDecoder decoder(buffer.data(), static_cast<int>(buffer.size()));
  for (const std::uint8_t byte : line) {
    if (decoder.Feed(byte) == FrameDecoder::Event::kFrame) {
      // The next frame overwrites the buffer, so the payload is copied out as soon as its frame is
      // complete. Other decoder events add nothing, so a damaged answer shows up as a missing
      // packet.
      packets.emplace_back(buffer.begin(), buffer.begin() + decoder.PayloadLength());
    }
  }
  return packets;
}

// Runs a HostSession with its callbacks recording into plain members. The callbacks capture this,
// so a Session has to stay where it was built; copying or moving it would leave them writing into
// the old object.
class Session {
 public:
  Session()
      : session_([this](const std::uint8_t* bytes, std::size_t length) {
                   // Successive writes are appended, so one decode of line gives the answers in
                   // the order they were sent.
                   line.insert(line.end(), bytes, bytes + length);
                   return true;
                 },
                 Listener()) {}

  void Feed(const Bytes& bytes) { session_.FeedLine(bytes.data(), bytes.size()); }
  host::HostSession& Get() { return session_; }

  // Declared before session_, so these exist before the session is built and outlive it; its
  // callbacks write into them.
  Bytes line;
  std::string console;
  std::vector<std::string> events;

 private:
  host::HostSession::Listener Listener() {
    host::HostSession::Listener listener;
    listener.console = [this](std::string_view text) { console += text; };
    listener.greeted = [this](std::int32_t id) { events.push_back("greeted " + std::to_string(id)); };
    listener.goodbye = [this] { events.push_back("goodbye"); };
    // A kFile request for fw.bin is recorded as "file fw.bin"; a request of another kind gets the
    // "info " prefix.
    listener.requested = [this](host::RequestKind kind, std::string_view name) {
      events.push_back((kind == host::RequestKind::kFile ? "file " : "info ") + std::string(name));
    };
    return listener;
  }

  host::HostSession session_;
};

// One line from the board -> what the host answers, shows and reports.
struct BoardSays {
  std::string name;
  Bytes line;
  // Payloads without framing, compared after Packets has decoded what the session wrote.
  std::vector<Bytes> answers;
  std::string console;
  std::vector<std::string> events;
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const BoardSays& c, std::ostream* out) { *out << c.name; }

class BoardSaysTest : public ::testing::TestWithParam<BoardSays> {};

TEST_P(BoardSaysTest, host_answers_and_shows) {
  const BoardSays& c = GetParam();
  Session session;
  // Byte by byte: frames arrive in any split.
  for (const std::uint8_t byte : c.line) session.Feed({byte});
  EXPECT_EQ(Packets(session.line), c.answers);
  EXPECT_EQ(session.console, c.console);
  EXPECT_EQ(session.events, c.events);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Flips one bit in the next-to-last byte and keeps the length. The frame must have at least two
// bytes; it is taken by value, so the caller's copy stays intact.
Bytes BadSum(Bytes frame) {
  frame[frame.size() - 2] ^= 0x01;
  return frame;
}

// The id 0x1234 is 4660 in decimal, as the greeted event spells it. The console packet that
// declares 9 characters but carries 4 must show nothing at all, not the 4 it has. The zero byte
// after the requested file name must not reach the event.
INSTANTIATE_TEST_SUITE_P(
    Packets, BoardSaysTest,
    ::testing::Values(
        BoardSays{"hello_answered_with_its_session_id_at_bytes_5_to_8",
                  Frame(Packet(packet::HELLO, {1, 257, 0x1234})),
                  {Packet(packet::HELLO_REPLY, {1, 0x1234})},
                  "",
                  {"greeted 4660"}},
        BoardSays{"console_text_shown", Frame(Packet(packet::CONSOLE, {2, 6}, "Menu\r\n")), {}, "Menu\r\n", {}},
        BoardSays{"console_count_beyond_text_ignored", Frame(Packet(packet::CONSOLE, {2, 9}, "Menu")), {}, "", {}},
        BoardSays{"goodbye_reported", Frame(Packet(packet::GOODBYE, {0, 7})), {}, "", {"goodbye"}},
        BoardSays{"file_request_reported",
                  Frame(Concat({Packet(packet::FILE_REQUEST, {3, 1, 6}, "fw.bin"), Bytes{0}})),
                  {},
                  "",
                  {"file fw.bin"}},
        BoardSays{"frame_with_wrong_sum_dropped_next_one_taken",
                  Concat({BadSum(Frame(Packet(packet::CONSOLE, {2, 1}, "x"))),
                          Frame(Packet(packet::CONSOLE, {3, 1}, "y"))}),
                  {},
                  "y",
                  {}}),
    [](const auto& info) { return info.param.name; });

TEST(HostSessionTest, keys_go_as_console_packets_escape_included_split_at_the_ring_size) {
  Session session;
  ASSERT_TRUE(session.Get().SendKeys("\x1b" "1\r\n"));
  // Ten keys over the limit, so this call has to produce one full packet and one of 10.
  const std::string many(host::HostSession::kMaxKeysPerPacket + 10, 'k');
  ASSERT_TRUE(session.Get().SendKeys(many));

  const std::vector<Bytes> packets = Packets(session.line);
  ASSERT_EQ(packets.size(), 3u);
  // The first field runs 1, 2, 3 over both SendKeys calls. CR and LF arrive as given: Enter is not
  // translated at this level.
  EXPECT_EQ(packets[0], Packet(packet::CONSOLE, {1, 4}, "\x1b" "1\r\n"));
  EXPECT_EQ(packets[1], Packet(packet::CONSOLE, {2, host::HostSession::kMaxKeysPerPacket},
                               many.substr(0, host::HostSession::kMaxKeysPerPacket)));
  EXPECT_EQ(packets[2], Packet(packet::CONSOLE, {3, 10}, std::string(10, 'k')));
}

}  // namespace
