/*
 * Turns one raw packet into a single readable line for a trace. DescribePacket looks up the type,
 * checks that the packet is complete, and only then reads the numeric fields that the type's row
 * in kRows names. Counted text goes through EscapeText, so control bytes cannot break the line,
 * and the CRC bytes come last. An empty, unknown or malformed packet gets a short description
 * instead.
 */
#include "host/packet_trace.h"

#include <cstdio>

#include "link/packets.h"

namespace host {
namespace {

struct Field {
  const char* name;
  int offset;
};

// The 32-bit fields worth showing per type, in wire order. Texts (after a
// count) and the CRC trailer are added by the type's row in kTypes.
struct TraceRow {
  packet::Type type;
  // Unfilled entries have a null name, which ends the list early; a row that fills all five, as
  // CONNECT_REPLY does, ends with the array.
  Field fields[5];
};

constexpr TraceRow kRows[] = {
    {packet::HELLO, {{"seq", packet::hello::kSeq}, {"version", packet::hello::kVersion},
                     {"session", packet::hello::kSessionId}}},
    {packet::HELLO_REPLY, {{"seq", 1}, {"session", packet::hello_reply::kSessionId}}},
    {packet::GOODBYE, {{"seq", packet::goodbye::kSeq}}},
    {packet::CONSOLE, {{"seq", packet::console::kSeq}, {"n", packet::console::kCount}}},
    {packet::FILE_REQUEST, {{"seq", packet::request::kSeq}, {"n", packet::request::kNameLength}}},
    {packet::FILE_CANCEL, {{"seq", packet::cancel::kSeq}}},
    {packet::INFO_REQUEST, {{"seq", packet::request::kSeq}, {"n", packet::request::kNameLength}}},
    {packet::INFO_CANCEL, {{"seq", packet::cancel::kSeq}}},
    {packet::CONNECT, {{"service", packet::connect::kService}, {"direction", packet::connect::kDirection},
                       {"value", packet::connect::kValue}, {"reqseq", packet::connect::kRequestSeq}}},
    {packet::CONNECT_REPLY,
     {{"service", packet::connect_reply::kService}, {"value", packet::connect_reply::kValue},
      {"id", packet::connect_reply::kConnectionId}, {"reqseq", packet::connect_reply::kRequestSeq},
      {"result", packet::connect_reply::kResult}}},
    {packet::CLOSE, {{"id", packet::control::kConnectionId}, {"reqseq", packet::control::kValue}}},
    {packet::CLOSE_ACK, {{"id", packet::control::kConnectionId}, {"reqseq", packet::control::kValue}}},
    {packet::FINISH, {{"id", packet::control::kConnectionId}, {"reqseq", packet::control::kValue}}},
    {packet::FINISH_ACK, {{"id", packet::control::kConnectionId}, {"reqseq", packet::control::kValue}}},
    {packet::DATA_ACK, {{"id", packet::control::kConnectionId}, {"dataseq", packet::control::kValue}}},
    {packet::DATA, {{"id", packet::data::kConnectionId}, {"dataseq", packet::data::kDataSeq},
                    {"n", packet::data::kCount}}},
};

constexpr int kMaxShownText = 80;  // longer texts end in "..."

const TraceRow* FindRow(std::uint8_t type) {
  for (const TraceRow& row : kRows) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

}  // namespace

std::string EscapeText(const std::uint8_t* text, int length) {
  std::string out;
  for (int i = 0; i < length; ++i) {
    const std::uint8_t c = text[i];
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case 0x1B: out += "\\e"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        // Everything outside printable ASCII becomes four characters, so 0x07 gives \x07 and 0x7F
        // gives \x7f. Backslash and quote have their own cases above, which keeps a literal
        // backslash distinct from an escape.
        if (c < 0x20 || c > 0x7E) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string DescribePacket(const std::uint8_t* packet, int length) {
  char piece[64];
  if (length < 1) return "empty packet";
  const packet::TypeInfo* info = packet::FindType(packet[0]);
  if (info == nullptr) {
    std::snprintf(piece, sizeof piece, "type 0x%02X, %d bytes", packet[0], length);
    return piece;
  }
  std::string out = info->name;
  // Must come before the reads below, which take offsets and the count from the packet without
  // checking them against length.
  if (!packet::IsComplete(*info, packet, length)) {
    std::snprintf(piece, sizeof piece, " malformed (%d bytes)", length);
    return out + piece;
  }
  // Each type that packet::FindType knows needs a row in kRows, for the result of FindRow is
  // dereferenced directly.
  for (const Field& field : FindRow(packet[0])->fields) {
    if (field.name == nullptr) break;
    std::snprintf(piece, sizeof piece, " %s=%d", field.name, packet::GetLe32(packet + field.offset));
    out += piece;
  }
  if (info->countOffset >= 0) {
    // The text starts right after its four-byte count.
    const int start = info->countOffset + 4;
    const int count = packet::GetLe32(packet + info->countOffset);
    // The limit counts packet bytes before escaping: with a count of 100, 80 bytes are shown and
    // "..." follows the closing quote, and those 80 can grow to 320 characters.
    const int shown = count < kMaxShownText ? count : kMaxShownText;
    // DATA shows only its count, already printed as n, and not its contents.
    if (packet[0] != packet::DATA) {
      out += " text=\"" + EscapeText(packet + start, shown) + (shown < count ? "\"..." : "\"");
    }
  }
  if (info->hasCrc) {
    // The last two bytes in packet order, not swapped: 0x12 then 0x34 prints as crc=1234.
    std::snprintf(piece, sizeof piece, " crc=%02X%02X", packet[length - 2], packet[length - 1]);
    out += piece;
  }
  return out;
}

}  // namespace host
