/*
 * Turns a byte stream into checked packets, and payloads into framed text. The reader is a state
 * machine that takes one byte per call: '$' clears the payload and the sum, payload bytes are
 * summed as sent but stored unescaped, and the two digits after '#' decide between kPacket and
 * kBadPacket. A good payload stays in place until the next '$', so the caller must be done with it
 * before feeding that byte.
 */
#include "board/gdb/framing.h"

#include <optional>

#include "board/gdb/hex.h"

namespace board::gdb {
namespace {

constexpr char kRunLength = '*';  // a reply's run-length marker: escaped when it is data
constexpr int kBitsPerDigit = 4;

// Used for sending only: the reader stores a bare '*' as data and expands no runs.
bool NeedsEscape(char c) {
  return c == kPacketStart || c == kChecksumMark || c == kEscape || c == kRunLength;
}

}  // namespace

PacketReader::Event PacketReader::Feed(char byte) {
  const auto c = static_cast<std::uint8_t>(byte);
  switch (state_) {
    case State::kIdle:
      if (byte == kPacketStart) {
        state_ = State::kPayload;
        payload_.clear();
        sum_ = 0;
        badDigit_ = false;
        overflow_ = false;
        return Event::kNone;
      }
      if (byte == kInterrupt) return Event::kInterrupt;
      if (byte == kAck) return Event::kAck;
      if (byte == kNak) return Event::kNak;
      return Event::kNone;  // line noise between packets
    case State::kPayload:
    case State::kEscaped:
      // This test and the one for '$' also run in kEscaped, so either mark right after '}' still
      // acts as framing.
      if (byte == kChecksumMark) {
        state_ = State::kChecksumHigh;
        return Event::kNone;
      }
      if (byte == kPacketStart) {
        // A new packet before this one ended: the client gave up on it.
        payload_.clear();
        sum_ = 0;
        overflow_ = false;
        state_ = State::kPayload;
        return Event::kNone;
      }
      // Summed before unescaping, because the checksum covers '}' and the altered byte as they
      // travelled.
      sum_ = static_cast<std::uint8_t>(sum_ + c);
      if (state_ == State::kPayload && byte == kEscape) {
        state_ = State::kEscaped;
        return Event::kNone;
      }
      // Past the limit, bytes still count in the sum but are not stored. The reader follows the
      // packet to its end and only then refuses it, which keeps it in step with the stream.
      if (payload_.size() < kMaxPayload) {
        payload_.push_back(state_ == State::kEscaped ? static_cast<char>(c ^ kEscapeXor) : byte);
      } else {
        overflow_ = true;
      }
      state_ = State::kPayload;
      return Event::kNone;
    case State::kChecksumHigh:
    case State::kChecksumLow: {
      const std::optional<std::uint8_t> digit = HexDigitValue(byte);
      // Only noted here, so that both checksum characters are consumed. The flag is needed because
      // the 0 used in place of the digit could match the sum by chance.
      if (!digit) badDigit_ = true;
      const std::uint8_t value = digit.value_or(0);
      if (state_ == State::kChecksumHigh) {
        received_ = static_cast<std::uint8_t>(value << kBitsPerDigit);
        state_ = State::kChecksumLow;
        return Event::kNone;
      }
      received_ = static_cast<std::uint8_t>(received_ | value);
      state_ = State::kIdle;
      if (badDigit_ || overflow_ || received_ != sum_) {
        payload_.clear();
        return Event::kBadPacket;
      }
      return Event::kPacket;
    }
  }
  return Event::kNone;
}

std::string FramePacket(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  out.push_back(kPacketStart);
  std::uint8_t sum = 0;
  const auto add = [&](char c) {
    out.push_back(c);
    sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  };
  for (const char c : payload) {
    if (NeedsEscape(c)) {
      add(kEscape);
      // '}' (0x7D) goes out as 0x7D 0x5D, both summed; the same XOR in Feed restores it.
      add(static_cast<char>(static_cast<std::uint8_t>(c) ^ kEscapeXor));
    } else {
      add(c);
    }
  }
  out.push_back(kChecksumMark);
  // "OK" sums to 0x4F + 0x4B = 0x9A and is sent as "$OK#9a".
  AppendHexByte(out, sum);
  return out;
}

}  // namespace board::gdb
