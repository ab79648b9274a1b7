/*
 * Turns bytes from the line into packets and packets into listener calls, and sends packets the
 * other way as encoded frames. Each byte goes through the decoder, which fills frame_; a finished
 * frame with a payload goes on to OnPacket, which reports it, checks its type and completeness,
 * and then either checks its CRC trailer or acts on it. The greeting answer and the keys both
 * leave through SendPacket, which encodes into the one shared buffer encoded_ and hands the result
 * to the writer. Both draw their sequence numbers from the same counter.
 */
#include "host/host_session.h"

#include <algorithm>

#include "host/packet_trace.h"
#include "image/crc16.h"
#include "link/packets.h"

namespace host {
namespace {

// The host may send frames up to the encode limit; the board's receiver
// takes somewhat more, so anything it may send fits here too.
constexpr int kReceiveCapacity = kFrameEncodeBufferSize;

}  // namespace

// The decoder works in frame_'s storage, so the class must declare frame_ before decoder_, and
// frame_ must not be resized afterwards.
HostSession::HostSession(LineWriter writer, Listener listener)
    : writer_(std::move(writer)),
      listener_(std::move(listener)),
      frame_(kReceiveCapacity),
      decoder_(frame_.data(), kReceiveCapacity),
      encoded_(static_cast<std::size_t>(MaxEncodedFrameLength(kMaxPacketToBoard))) {
  Crc16BuildTable();  // connection packets are checked against their trailer
}

void HostSession::FeedLine(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    switch (decoder_.Feed(bytes[i])) {
      case FrameDecoder::Event::kNone:
        break;
      case FrameDecoder::Event::kFrame:
        // OnPacket reads packet[0] without a check, so an empty payload stops here.
        if (decoder_.PayloadLength() > 0) OnPacket(frame_.data(), decoder_.PayloadLength());
        break;
      case FrameDecoder::Event::kBadSum:
        if (listener_.trace) listener_.trace("<- frame with a wrong sum, dropped");
        break;
    }
  }
}

// Trace and received come before the type check, so the owner also sees packets of unknown type or
// cut short.
void HostSession::OnPacket(const std::uint8_t* packet, int length) {
  Trace("<-", packet, length);
  if (listener_.received) listener_.received(packet, length);
  const packet::TypeInfo* info = packet::FindType(packet[0]);
  // The handlers below read fields and counted text without a length check of their own, so an
  // incomplete packet must not get past this line.
  if (info == nullptr || !packet::IsComplete(*info, packet, length)) return;
  if (info->hasCrc) {
    OnConnectionPacket(packet, length);
    return;
  }
  switch (packet[0]) {
    case packet::HELLO:
      OnHello(packet);
      break;
    case packet::CONSOLE:
      if (listener_.console) {
        // The view points into frame_, which later bytes overwrite: a listener that keeps the text
        // must copy it.
        listener_.console(std::string_view(reinterpret_cast<const char*>(packet + packet::console::kText),
                                           packet::GetLe32(packet + packet::console::kCount)));
      }
      break;
    case packet::GOODBYE:
      ++goodbyes_;
      if (listener_.goodbye) listener_.goodbye();
      break;
    case packet::FILE_REQUEST:
    case packet::INFO_REQUEST:
      if (listener_.requested) {
        listener_.requested(
            packet[0] == packet::FILE_REQUEST ? RequestKind::kFile : RequestKind::kInfo,
            std::string_view(reinterpret_cast<const char*>(packet + packet::request::kName),
                             packet::GetLe32(packet + packet::request::kNameLength)));
      }
      break;
    case packet::FILE_CANCEL:
    case packet::INFO_CANCEL:
      if (listener_.cancelled) {
        listener_.cancelled(packet[0] == packet::FILE_CANCEL ? RequestKind::kFile : RequestKind::kInfo);
      }
      break;
    default:
      break;
  }
}

void HostSession::OnConnectionPacket(const std::uint8_t* packet, int length) {
  const int covered = length - packet::kCrcTrailerLength;
  const std::uint32_t crc = Crc16(packet, covered);
  // The trailer is read high byte first: 0x12 then 0x34 gives 0x1234.
  const std::uint32_t trailer = static_cast<std::uint32_t>(packet[covered]) << 8 | packet[covered + 1];
  if (crc != trailer) {
    if (listener_.trace) listener_.trace("<- connection packet with a wrong CRC, dropped");
    return;
  }
  if (listener_.connectionPacket) listener_.connectionPacket(packet, length);
}

void HostSession::OnHello(const std::uint8_t* packet) {
  namespace reply = packet::hello_reply;
  sessionId_ = packet::GetLe32(packet + packet::hello::kSessionId);
  std::vector<std::uint8_t> answer(reply::kMinLength);
  answer[0] = packet::HELLO_REPLY;
  packet::PutLe32(answer.data() + 1, NextSequence());  // not examined by the board
  packet::PutLe32(answer.data() + reply::kSessionId, sessionId_);
  SendPacket(answer);
  ++greetings_;
  if (listener_.greeted) listener_.greeted(sessionId_);
}

bool HostSession::SendKeys(std::string_view keys) {
  namespace console = packet::console;
  bool sent = true;
  while (!keys.empty()) {
    // 2,500 keys go out as packets of 1,024, 1,024 and 452, each with its own sequence number.
    const std::size_t piece = std::min<std::size_t>(keys.size(), kMaxKeysPerPacket);
    std::vector<std::uint8_t> message(console::kHeaderLength + piece);
    message[0] = packet::CONSOLE;
    packet::PutLe32(message.data() + console::kSeq, NextSequence());
    packet::PutLe32(message.data() + console::kCount, static_cast<std::int32_t>(piece));
    std::copy_n(keys.data(), piece, message.begin() + console::kText);
    // SendPacket stands before the && so that later pieces are still sent after one was refused;
    // the refusal stays in the result.
    sent = SendPacket(message) && sent;
    keys.remove_prefix(piece);
  }
  return sent;
}

bool HostSession::SendPacket(const std::vector<std::uint8_t>& packet) {
  if (packet.empty() || packet.size() > static_cast<std::size_t>(kMaxPacketToBoard)) return false;
  Trace("->", packet.data(), static_cast<int>(packet.size()));
  // Called right before the writer, so the owner can match the packet to the frame that follows.
  if (listener_.sending) listener_.sending(packet.data(), static_cast<int>(packet.size()));
  const int length = EncodeFrame(packet.data(), static_cast<int>(packet.size()), encoded_.data(),
                                 static_cast<int>(encoded_.size()));
  return length > 0 && writer_(encoded_.data(), static_cast<std::size_t>(length));
}

void HostSession::Trace(std::string_view direction, const std::uint8_t* packet, int length) {
  // Leaves before the description is built, which would be wasted on every packet without a trace
  // listener.
  if (!listener_.trace) return;
  listener_.trace(std::string(direction) + " " + DescribePacket(packet, length));
}

}  // namespace host
