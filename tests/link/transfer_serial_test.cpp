// Requests and one file over the whole serial path: the menu's request and
// cancel packets reach the host as laid out, and a 500-byte file that the
// host finishes right behind its block arrives through COM1's UART model.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/os/line.h"
#include "link/file_receiver.h"
#include "link/frame_codec.h"
#include "tests/link/link_bench.h"
#include "tests/link/transfer_bench.h"

namespace link_test {
namespace {

using transfer_test::Bytes;
using transfer_test::Field;

constexpr int kService = 128;
// The file goes over as a single DATA block with sequence 0, so this also has to stay within
// kCapacity, the buffer the receiver gets.
constexpr std::int32_t kFileBytes = 500;
constexpr std::int32_t kCapacity = 4096;
// Half of this passes as host time, since kTimeScale is 2: 120,000 board ms are 60 s, the same
// limit as kHostPatience.
constexpr DWORD kDoneLimitMs = 120000;  // board time; the transfer needs about one second of it

class TransferSerialTest : public LinkBench {
 protected:
  void TearDown() override {
    // The base TearDown destroys the link and the peer and powers the board off, so the receivers
    // have to be gone first. The limit turns a receiver that never ends into a failed check
    // instead of a hung test.
    const auto limit = std::chrono::steady_clock::now() + transfer_test::kHostPatience;
    while (CFileReceiver::Alive() != 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(CFileReceiver::Alive(), 0);
    LinkBench::TearDown();
  }

  // One frame from the host's end of the line.
  void HostSends(const Bytes& packet) {
    // Sized for the longest encoding of a 1,024-byte packet. The 500-byte block plus its header
    // and CRC is the largest packet sent here.
    std::uint8_t frame[MaxEncodedFrameLength(1024)];
    const int length = EncodeFrame(packet.data(), static_cast<int>(packet.size()), frame, sizeof frame);
    ASSERT_GT(length, 0);
    // Written straight to the host's descriptor, past peer_, which here only records what the
    // loader answers.
    ASSERT_TRUE(host::WriteAllFd(wiring_.HostFd(), frame, static_cast<std::size_t>(length)));
  }

  // Waits (host time, generous) until the host received a packet of type.
  std::vector<ReceivedPacket> AwaitPackets(std::uint8_t type) {
    // Polls the peer's record and returns at the first match, so packets of the same type that
    // come later are not in the result. After the limit the result is empty and the caller's size
    // check fails.
    const auto limit = std::chrono::steady_clock::now() + transfer_test::kHostPatience;
    auto found = peer_->PacketsOfType(type);
    while (found.empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      found = peer_->PacketsOfType(type);
    }
    return found;
  }
};

void ExpectRequest(const ReceivedPacket& received, std::uint8_t type, const std::string& name) {
  namespace request = packet::request;
  const Bytes& bytes = received.bytes;
  // The header length already counts the name's terminating NUL, while the kNameLength field
  // leaves it out. An empty name therefore gives a packet of exactly kHeaderLength bytes whose
  // last byte is the NUL.
  ASSERT_EQ(bytes.size(), name.size() + request::kHeaderLength);
  EXPECT_EQ(bytes[0], type);
  EXPECT_EQ(Field(bytes, request::kOne), request::kOneValue);
  EXPECT_EQ(Field(bytes, request::kNameLength), static_cast<std::int32_t>(name.size()));
  EXPECT_EQ(std::string(bytes.begin() + request::kName, bytes.end()), name + '\0');
}

TEST_F(TransferSerialTest, requests_and_a_500_byte_file_over_com1) {
  PowerOn(Greeting::kAnswer);
  std::vector<std::uint8_t> buffer(kCapacity, 0);
  // In and out: the receiver gets the buffer's capacity here and leaves the file's length, so 4096
  // becomes 500.
  std::int32_t length = kCapacity;
  // Manual reset and not signalled at the start, so the wait in the menu step can end only after
  // the receiver sets it.
  const HANDLE done = CreateEventA(nullptr, 1, 0, nullptr);
  int started = -1;
  // Keeps this value if an ASSERT leaves the menu step early, which makes the check after the
  // session fail too.
  DWORD waited = WAIT_FAILED;
  int cancelSent[2] = {-1, -1};

  // Runs inside RunSession, after the greeting and before GOODBYE, so the whole transfer has to
  // finish before this step returns.
  link_->menu = [&](ScriptedLink& link) {
    // The order of these four calls fixes the sequence numbers 2 to 5 checked below.
    link.SendFileRequest("RiZezu1.bin");
    link.SendInfoRequest("");
    cancelSent[0] = link.SendFileCancel();
    cancelSent[1] = link.SendInfoCancel();

    // The receiver must be listening on kService before the host's CONNECT for that service
    // arrives.
    started = link.StartFileReceiver(kService, buffer.data(), done, &length);
    HostSends(transfer_test::Connect(kService, packet::connect::kDirectionSend, kFileBytes, 3));
    const auto replies = AwaitPackets(packet::CONNECT_REPLY);
    ASSERT_EQ(replies.size(), 1u);
    // The loader picks the connection id, so the host can build its DATA and FINISH only after
    // reading the reply.
    const int id = Field(replies[0].bytes, packet::connect_reply::kConnectionId);
    HostSends(transfer_test::Data(id, 0, kFileBytes));
    // Sent without waiting for the DATA_ACK. The 4 is this packet's own value, which the
    // FINISH_ACK has to carry back.
    HostSends(transfer_test::Control(packet::FINISH, id, 4));
    waited = WaitForSingleObject(done, kDoneLimitMs);
  };
  link_->RunSession(1);
  CloseHandle(done);

  EXPECT_EQ(started, 1);
  ASSERT_EQ(waited, WAIT_OBJECT_0);
  EXPECT_EQ(length, kFileBytes);
  // For block 0 the pattern is the index modulo 256, so byte 300 must be 44.
  for (int i = 0; i < kFileBytes; ++i) ASSERT_EQ(buffer[static_cast<std::size_t>(i)], transfer_test::BlockByte(0, i));
  EXPECT_NE(Screen().find("recv file length=500\nconnect=1\nRecv 500 bytes\ntransfer completed\n"), std::string::npos)
      << Screen();

  // Requests in order, numbered by the link's one counter after HELLO (1).
  const auto files = peer_->PacketsOfType(packet::FILE_REQUEST);
  // Nothing has to wait here: the menu step already saw the CONNECT_REPLY, which followed these
  // requests on the same line.
  const auto infos = peer_->PacketsOfType(packet::INFO_REQUEST);
  const auto fileCancels = peer_->PacketsOfType(packet::FILE_CANCEL);
  const auto infoCancels = peer_->PacketsOfType(packet::INFO_CANCEL);
  ASSERT_EQ(files.size(), 1u);
  ASSERT_EQ(infos.size(), 1u);
  ASSERT_EQ(fileCancels.size(), 1u);
  ASSERT_EQ(infoCancels.size(), 1u);
  ExpectRequest(files[0], packet::FILE_REQUEST, "RiZezu1.bin");
  ExpectRequest(infos[0], packet::INFO_REQUEST, "");
  EXPECT_EQ(Field(files[0].bytes, packet::request::kSeq), 2);
  EXPECT_EQ(Field(infos[0].bytes, packet::request::kSeq), 3);
  for (const auto* cancel : {&fileCancels[0], &infoCancels[0]}) {
    EXPECT_EQ(cancel->bytes.size(), static_cast<std::size_t>(packet::cancel::kLength));
  }
  EXPECT_EQ(Field(fileCancels[0].bytes, packet::cancel::kSeq), 4);
  EXPECT_EQ(Field(infoCancels[0].bytes, packet::cancel::kSeq), 5);
  EXPECT_EQ(cancelSent[0], 1);
  EXPECT_EQ(cancelSent[1], 1);

  // The connection's answers crossed the line too.
  const auto acks = AwaitPackets(packet::DATA_ACK);
  // One block was sent, so one acknowledgement is expected, carrying that block's sequence number
  // 0.
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(Field(acks[0].bytes, packet::control::kValue), 0);
  const auto finishAcks = AwaitPackets(packet::FINISH_ACK);
  ASSERT_EQ(finishAcks.size(), 1u);
  EXPECT_EQ(Field(finishAcks[0].bytes, packet::control::kValue), 4);
  EXPECT_TRUE(peer_->PacketsOfType(packet::CLOSE).empty()) << "a finished transfer sends no CLOSE";
}

}  // namespace
}  // namespace link_test
