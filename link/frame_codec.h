// The host link's frame: SLIP byte stuffing (RFC 1055) around the payload and
// an 8-bit sum of the payload. Pure code shared by the loader's framed channel
// and the host tool, so both ends encode and decode the same way.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t kFrameEnd = 0xC0;     // END: opens and closes a frame
inline constexpr std::uint8_t kFrameEsc = 0xDB;     // ESC: the next byte stands for END or ESC
inline constexpr std::uint8_t kFrameEscEnd = 0xDC;  // after ESC: a data byte 0xC0
inline constexpr std::uint8_t kFrameEscEsc = 0xDD;  // after ESC: a data byte 0xDB

// A frame is encoded in a buffer of this size. In the worst case every byte of
// payload and sum is stuffed, plus the two ENDs: 2 * 32,766 + 2 + 2 = 65,536.
inline constexpr int kFrameEncodeBufferSize = 65536;
inline constexpr int kMaxFramePayload = (kFrameEncodeBufferSize - 4) / 2;

// The sum of n bytes as unsigned values; only its low 8 bits travel.
[[nodiscard]] std::uint32_t FrameSum(const std::uint8_t* bytes, int n);

// Worst-case encoded size of a payload of `length` bytes.
[[nodiscard]] constexpr int MaxEncodedFrameLength(int length) { return 2 * length + 4; }

// Encodes one frame into out. Returns the number of bytes stored, or 0 (and
// stores nothing) when length is negative or the worst case would not fit in
// capacity: the payload is refused whole rather than cut.
// The largest packet a receiver takes: 32,768 bytes of payload and sum.
inline constexpr int kMaxReceivedPayload = 32767;
int EncodeFrame(const std::uint8_t* payload, int length, std::uint8_t* out, int capacity);

// Incremental decoder: fed one line byte at a time, it collects the unstuffed
// payload and sum into a caller's buffer and says when a frame has ended.
// Rules, in the order the line presents them:
//   END with nothing collected   skipped (a leading END or an empty frame)
//   END after collected bytes    frame ends; the last byte is the sum of the others
//   ESC then 0xDC / 0xDD         stands for 0xC0 / 0xDB
//   ESC then anything else       both dropped, even an END; the frame runs on
//   a byte beyond capacity       everything collected and this byte are discarded
class FrameDecoder {
 public:
  enum class Event : std::uint8_t {
    kNone,    // frame not complete yet
    kFrame,   // a frame with a good sum ended; PayloadLength() bytes of payload
    kBadSum,  // a frame ended whose sum did not match; it is dropped
  };

  // buffer holds capacity bytes of payload and sum; not owned.
  FrameDecoder(std::uint8_t* buffer, int capacity) : buffer_(buffer), capacity_(capacity) {}
  FrameDecoder(const FrameDecoder&) = delete;
  FrameDecoder& operator=(const FrameDecoder&) = delete;

  Event Feed(std::uint8_t byte);
  // Payload bytes of the frame that the last kFrame reported; the sum follows them.
  [[nodiscard]] int PayloadLength() const { return payloadLength_; }
  // Forget a partly collected frame.
  void Reset();

 private:
  void Store(std::uint8_t byte);
  Event Close();

  std::uint8_t* buffer_;
  int capacity_;
  int count_ = 0;
  bool escaped_ = false;
  int payloadLength_ = 0;
};
