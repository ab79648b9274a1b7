// The remote protocol's framing: "$payload#cc" with cc the modulo-256 sum of
// the payload's bytes in two hex digits, '+' and '-' to acknowledge a packet,
// and a lone 0x03 byte (the user's Ctrl-C) outside any packet. Within a
// payload, '}' escapes the next byte (sent XOR 0x20) so that binary data can
// carry '$', '#', '}' and '*'.
//
// The reader is fed bytes as they come and never blocks; whatever the peer
// sends, it keeps at most kMaxPayload bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace board::gdb {

inline constexpr char kPacketStart = '$';
inline constexpr char kChecksumMark = '#';
inline constexpr char kEscape = '}';
inline constexpr std::uint8_t kEscapeXor = 0x20;
inline constexpr char kAck = '+';
inline constexpr char kNak = '-';
inline constexpr char kInterrupt = 0x03;
// The largest packet we accept, advertised to the client as PacketSize.
inline constexpr std::size_t kMaxPayload = 0x4000;

class PacketReader {
 public:
  enum class Event : std::uint8_t {
    kNone,         // the byte was taken; nothing complete yet
    kPacket,       // Payload() holds a whole packet whose checksum matched
    kBadPacket,    // a packet ended with a wrong checksum or did not fit: ask again
    kInterrupt,    // 0x03 outside a packet
    kAck,          // '+' outside a packet
    kNak,          // '-' outside a packet: send the last packet again
  };

  Event Feed(char byte);
  // The unescaped payload of the last kPacket.
  [[nodiscard]] const std::string& Payload() const { return payload_; }

 private:
  enum class State : std::uint8_t { kIdle, kPayload, kEscaped, kChecksumHigh, kChecksumLow };

  State state_ = State::kIdle;
  std::string payload_;
  std::uint8_t sum_ = 0;       // over the bytes as sent
  std::uint8_t received_ = 0;  // the checksum as sent
  bool badDigit_ = false;
  bool overflow_ = false;
};

// A payload framed for sending, with the characters framing uses escaped.
[[nodiscard]] std::string FramePacket(std::string_view payload);

}  // namespace board::gdb
