// The host's side of the link, without a terminal: decodes frames from the
// line, answers the greeting, hands console text up, and sends the
// technician's keys. The caller owns the line and the screen; this class sees
// only bytes in and bytes out, so tests drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "link/frame_codec.h"

namespace host {

// What the board asked for in a FILE_REQUEST or INFO_REQUEST.
enum class RequestKind { kFile, kInfo };

class HostSession {
 public:
  using RequestKind = host::RequestKind;

  // What the session tells its owner. Every member may be left empty.
  struct Listener {
    std::function<void(std::string_view text)> console;  // text the board printed
    std::function<void(std::int32_t sessionId)> greeted;  // HELLO answered
    std::function<void()> goodbye;                         // the board left the terminal phase
    // The board asks for a file or its information text; name as typed there.
    std::function<void(RequestKind kind, std::string_view name)> requested;
    // FILE_CANCEL / INFO_CANCEL: the board no longer wants what it asked for.
    std::function<void(RequestKind kind)> cancelled;
    // Every connection packet (CONNECT .. FINISH and their answers) whose CRC
    // trailer is right; the result says whether a sender took it.
    std::function<bool(const std::uint8_t* packet, int length)> connectionPacket;
    // One line per frame, in either direction ("<-" received, "->" sent).
    std::function<void(std::string_view line)> trace;
    // Every packet received with a good sum, before it is acted on.
    std::function<void(const std::uint8_t* packet, int length)> received;
    // Every packet about to be framed and written, so the owner knows what
    // the frame it is handed next carries.
    std::function<void(const std::uint8_t* packet, int length)> sending;
  };

  // Writes one whole encoded frame to the line: true when it was written.
  using LineWriter = std::function<bool(const std::uint8_t* bytes, std::size_t length)>;

  HostSession(LineWriter writer, Listener listener);
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Bytes read from the line, any amount.
  void FeedLine(const std::uint8_t* bytes, std::size_t length);
  // The line was opened anew: a frame the old one left half-read is dropped,
  // and the board's next greeting is answered as the first was.
  void LineReplaced() { decoder_.Reset(); }
  // Sends keys as CONSOLE packets, split where one packet would be too long
  // for the board's console ring. False when the line refused a frame.
  bool SendKeys(std::string_view keys);

  // Frames and writes one packet as it is, adding nothing: true when written.
  bool SendPacket(const std::vector<std::uint8_t>& packet);
  // The host's packet counter: the next value, the first is 1.
  std::int32_t NextSequence() { return ++sequence_; }

  [[nodiscard]] bool Greeted() const { return greetings_ > 0; }
  [[nodiscard]] int Greetings() const { return greetings_; }
  [[nodiscard]] bool GoodbyeSeen() const { return goodbyes_ > 0; }
  [[nodiscard]] std::int32_t SessionId() const { return sessionId_; }

  // Largest text in one CONSOLE packet from the host: the board keeps at most
  // this many keys waiting.
  static constexpr int kMaxKeysPerPacket = 1024;
  // Largest packet the board receives: its receiver takes 32,768 bytes of
  // payload and sum. Above the host's own 32,766-byte encode limit, so the
  // session encodes into a buffer sized for it.
  static constexpr int kMaxPacketToBoard = 32767;

 private:
  void OnPacket(const std::uint8_t* packet, int length);
  void OnHello(const std::uint8_t* packet);
  void OnConnectionPacket(const std::uint8_t* packet, int length);
  void Trace(std::string_view direction, const std::uint8_t* packet, int length);

  LineWriter writer_;
  Listener listener_;
  std::vector<std::uint8_t> frame_;  // payload and sum of the frame being decoded
  FrameDecoder decoder_;
  std::vector<std::uint8_t> encoded_;
  std::int32_t sequence_ = 0;
  std::int32_t sessionId_ = 0;
  int greetings_ = 0;
  int goodbyes_ = 0;
};

}  // namespace host
