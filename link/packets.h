// Packet types and byte layouts of the host link. The loader and the host
// tool both build and parse packets from these tables, so the two sides can
// never disagree on an offset. Pure data: no platform or host dependencies.
#pragma once

#include <cstdint>

namespace packet {

// Byte 0 of every packet.
enum Type : std::uint8_t {
  HELLO = 0xB0,          // loader -> host: greeting with the session id
  HELLO_REPLY = 0xEF,    // host -> loader: echoes the session id
  GOODBYE = 0xA1,        // loader -> host: the terminal phase is over
  CONSOLE = 0xBF,        // both: console text (keys from the host, output to it)
  FILE_REQUEST = 0xC0,   // loader -> host: send me this file (service 128)
  FILE_CANCEL = 0xC1,    // loader -> host: forget the file request
  INFO_REQUEST = 0xC2,   // loader -> host: send me this information text
  INFO_CANCEL = 0xC3,    // loader -> host: forget the information request
  CONNECT = 0xB2,        // host -> loader: open a connection to a service
  CONNECT_REPLY = 0xF1,  // loader -> host: accepted or refused
  CLOSE = 0xB3,          // both: end a connection
  CLOSE_ACK = 0xF2,      // both: answer to CLOSE
  DATA = 0xB4,           // host -> loader: one numbered block
  DATA_ACK = 0xF4,       // both: block received
  FINISH = 0xB5,         // both: all blocks sent
  FINISH_ACK = 0xF3,     // both: answer to FINISH
};

// Every connection packet ends with a CRC-16 of the bytes before it, high byte first.
inline constexpr int kCrcTrailerLength = 2;

// Shape of each type: the length a received packet must at least have is
// fixedLength, plus the count field's value where the type has one.
struct TypeInfo {
  Type type;
  const char* name;
  int fixedLength;  // bytes besides the counted ones, trailer included
  int countOffset;  // offset of the 32-bit count n, or -1 for a fixed size
  bool hasCrc;      // ends with the CRC trailer
};

inline constexpr TypeInfo kTypes[] = {
    // type           name             fixed  count  crc
    {HELLO,          "HELLO",          13,    -1,    false},
    {HELLO_REPLY,    "HELLO_REPLY",     9,    -1,    false},  // at least 9
    {GOODBYE,        "GOODBYE",         9,    -1,    false},
    {CONSOLE,        "CONSOLE",         9,     5,    false},
    {FILE_REQUEST,   "FILE_REQUEST",   14,     9,    false},
    {FILE_CANCEL,    "FILE_CANCEL",     5,    -1,    false},
    {INFO_REQUEST,   "INFO_REQUEST",   14,     9,    false},
    {INFO_CANCEL,    "INFO_CANCEL",     5,    -1,    false},
    {CONNECT,        "CONNECT",        39,    -1,    true},
    {CONNECT_REPLY,  "CONNECT_REPLY",  23,    -1,    true},
    {CLOSE,          "CLOSE",          11,    -1,    true},
    {CLOSE_ACK,      "CLOSE_ACK",      11,    -1,    true},
    {DATA,           "DATA",           15,     9,    true},
    {DATA_ACK,       "DATA_ACK",       11,    -1,    true},
    {FINISH,         "FINISH",         11,    -1,    true},
    {FINISH_ACK,     "FINISH_ACK",     11,    -1,    true},
};

// Field offsets, one table per layout. Multi-byte fields are 32-bit little-endian.
namespace hello {
inline constexpr int kSeq = 1;
inline constexpr int kVersion = 5;
inline constexpr int kSessionId = 9;
inline constexpr int kLength = 13;
inline constexpr std::int32_t kVersionValue = 257;
}  // namespace hello

namespace hello_reply {
inline constexpr int kSessionId = 5;  // bytes 1..4 are not examined
inline constexpr int kMinLength = 9;
}  // namespace hello_reply

namespace goodbye {
inline constexpr int kSeq = 5;  // bytes 1..4 carry no defined value
inline constexpr int kLength = 9;
}  // namespace goodbye

namespace console {
inline constexpr int kSeq = 1;
inline constexpr int kCount = 5;
inline constexpr int kText = 9;
inline constexpr int kHeaderLength = 9;
// The loader builds a console packet in a 1,024-byte buffer.
inline constexpr int kMaxText = 1015;
}  // namespace console

namespace request {  // FILE_REQUEST and INFO_REQUEST
inline constexpr int kSeq = 1;
inline constexpr int kOne = 5;
inline constexpr int kNameLength = 9;
inline constexpr int kName = 13;          // the name, then a NUL
inline constexpr int kHeaderLength = 14;  // everything but the name's characters
inline constexpr std::int32_t kOneValue = 1;
}  // namespace request

namespace cancel {  // FILE_CANCEL and INFO_CANCEL
inline constexpr int kSeq = 1;
inline constexpr int kLength = 5;
}  // namespace cancel

namespace connect {
inline constexpr int kService = 1;
inline constexpr int kDirection = 5;  // 1: the connecting side sends data
inline constexpr int kValue = 9;      // with direction 1: total data bytes
inline constexpr int kReserved = 13;  // 20 bytes
inline constexpr int kRequestSeq = 33;
inline constexpr int kCrc = 37;
inline constexpr int kLength = 39;
inline constexpr std::int32_t kDirectionSend = 1;
}  // namespace connect

namespace connect_reply {
inline constexpr int kService = 1;
inline constexpr int kValue = 5;
inline constexpr int kConnectionId = 9;
inline constexpr int kRequestSeq = 13;
inline constexpr int kResult = 17;
inline constexpr int kCrc = 21;
inline constexpr int kLength = 23;
inline constexpr std::int32_t kAccepted = 0;
inline constexpr std::int32_t kRefused = 1;
}  // namespace connect_reply

namespace control {  // CLOSE, CLOSE_ACK, FINISH, FINISH_ACK, DATA_ACK
inline constexpr int kConnectionId = 1;
inline constexpr int kValue = 5;  // request seq, answered seq or data seq
inline constexpr int kCrc = 9;
inline constexpr int kLength = 11;
}  // namespace control

namespace data {
inline constexpr int kConnectionId = 1;
inline constexpr int kDataSeq = 5;
inline constexpr int kCount = 9;
inline constexpr int kData = 13;
inline constexpr int kHeaderLength = 15;  // everything but the data, trailer included
}  // namespace data

// The row of kTypes for a type byte, or null for a type the link does not know.
[[nodiscard]] constexpr const TypeInfo* FindType(std::uint8_t type) {
  for (const TypeInfo& info : kTypes) {
    if (info.type == type) return &info;
  }
  return nullptr;
}

[[nodiscard]] constexpr std::int32_t GetLe32(const std::uint8_t* at) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(at[0]) |
                                   static_cast<std::uint32_t>(at[1]) << 8 |
                                   static_cast<std::uint32_t>(at[2]) << 16 |
                                   static_cast<std::uint32_t>(at[3]) << 24);
}

constexpr void PutLe32(std::uint8_t* at, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  at[0] = static_cast<std::uint8_t>(bits);
  at[1] = static_cast<std::uint8_t>(bits >> 8);
  at[2] = static_cast<std::uint8_t>(bits >> 16);
  at[3] = static_cast<std::uint8_t>(bits >> 24);
}

// Whether a received packet of `length` bytes holds all that its type
// requires. A count field that is negative, or larger than the bytes that
// follow it, makes the packet malformed: a negative count is never a length.
[[nodiscard]] constexpr bool IsComplete(const TypeInfo& info, const std::uint8_t* packet,
                                        int length) {
  if (length < info.fixedLength) return false;
  if (info.countOffset < 0) return true;
  const std::int32_t count = GetLe32(packet + info.countOffset);
  return count >= 0 && count <= length - info.fixedLength;
}

// The layouts are the wire's, the same for every target the tables are built
// for: byte 0 is the type, every field ends where the next begins, and each
// layout's length is its type's row in kTypes.
namespace layout {
inline constexpr int kTypeField = 1;
inline constexpr int kWord = 4;
inline constexpr int kConnectReserved = 20;
inline constexpr int kNameTerminator = 1;
[[nodiscard]] constexpr int Fixed(Type type) { return FindType(type)->fixedLength; }
[[nodiscard]] constexpr int Count(Type type) { return FindType(type)->countOffset; }
}  // namespace layout

static_assert(sizeof(Type) == 1 && sizeof(std::int32_t) == layout::kWord);

static_assert(hello::kSeq == layout::kTypeField && hello::kVersion == hello::kSeq + layout::kWord &&
              hello::kSessionId == hello::kVersion + layout::kWord &&
              hello::kLength == hello::kSessionId + layout::kWord &&
              layout::Fixed(HELLO) == hello::kLength);
static_assert(hello_reply::kSessionId + layout::kWord == hello_reply::kMinLength &&
              layout::Fixed(HELLO_REPLY) == hello_reply::kMinLength);
static_assert(goodbye::kSeq + layout::kWord == goodbye::kLength &&
              layout::Fixed(GOODBYE) == goodbye::kLength);
static_assert(console::kSeq == layout::kTypeField && console::kCount == console::kSeq + layout::kWord &&
              console::kText == console::kCount + layout::kWord &&
              console::kHeaderLength == console::kText && layout::Fixed(CONSOLE) == console::kHeaderLength &&
              layout::Count(CONSOLE) == console::kCount);
static_assert(request::kSeq == layout::kTypeField && request::kOne == request::kSeq + layout::kWord &&
              request::kNameLength == request::kOne + layout::kWord &&
              request::kName == request::kNameLength + layout::kWord &&
              request::kHeaderLength == request::kName + layout::kNameTerminator);
static_assert(layout::Fixed(FILE_REQUEST) == request::kHeaderLength &&
              layout::Fixed(INFO_REQUEST) == request::kHeaderLength &&
              layout::Count(FILE_REQUEST) == request::kNameLength &&
              layout::Count(INFO_REQUEST) == request::kNameLength);
static_assert(cancel::kSeq == layout::kTypeField && cancel::kLength == cancel::kSeq + layout::kWord &&
              layout::Fixed(FILE_CANCEL) == cancel::kLength && layout::Fixed(INFO_CANCEL) == cancel::kLength);
static_assert(connect::kService == layout::kTypeField &&
              connect::kDirection == connect::kService + layout::kWord &&
              connect::kValue == connect::kDirection + layout::kWord &&
              connect::kReserved == connect::kValue + layout::kWord &&
              connect::kRequestSeq == connect::kReserved + layout::kConnectReserved &&
              connect::kCrc == connect::kRequestSeq + layout::kWord &&
              connect::kLength == connect::kCrc + kCrcTrailerLength && layout::Fixed(CONNECT) == connect::kLength);
static_assert(connect_reply::kService == layout::kTypeField &&
              connect_reply::kValue == connect_reply::kService + layout::kWord &&
              connect_reply::kConnectionId == connect_reply::kValue + layout::kWord &&
              connect_reply::kRequestSeq == connect_reply::kConnectionId + layout::kWord &&
              connect_reply::kResult == connect_reply::kRequestSeq + layout::kWord &&
              connect_reply::kCrc == connect_reply::kResult + layout::kWord &&
              connect_reply::kLength == connect_reply::kCrc + kCrcTrailerLength &&
              layout::Fixed(CONNECT_REPLY) == connect_reply::kLength);
static_assert(control::kConnectionId == layout::kTypeField &&
              control::kValue == control::kConnectionId + layout::kWord &&
              control::kCrc == control::kValue + layout::kWord &&
              control::kLength == control::kCrc + kCrcTrailerLength);
static_assert(layout::Fixed(CLOSE) == control::kLength && layout::Fixed(CLOSE_ACK) == control::kLength &&
              layout::Fixed(FINISH) == control::kLength && layout::Fixed(FINISH_ACK) == control::kLength &&
              layout::Fixed(DATA_ACK) == control::kLength);
static_assert(data::kConnectionId == layout::kTypeField &&
              data::kDataSeq == data::kConnectionId + layout::kWord &&
              data::kCount == data::kDataSeq + layout::kWord && data::kData == data::kCount + layout::kWord &&
              data::kHeaderLength == data::kData + kCrcTrailerLength &&
              layout::Fixed(DATA) == data::kHeaderLength && layout::Count(DATA) == data::kCount);

}  // namespace packet
