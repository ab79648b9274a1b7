#include "link/frame_codec.h"

std::uint32_t FrameSum(const std::uint8_t* bytes, int n) {
  std::uint32_t sum = 0;
  for (int i = 0; i < n; ++i) sum += bytes[i];
  return sum;
}

namespace {

std::uint8_t* PutStuffed(std::uint8_t* out, std::uint8_t byte) {
  if (byte == kFrameEnd) {
    *out++ = kFrameEsc;
    *out++ = kFrameEscEnd;
  } else if (byte == kFrameEsc) {
    *out++ = kFrameEsc;
    *out++ = kFrameEscEsc;
  } else {
    *out++ = byte;
  }
  return out;
}

}  // namespace

int EncodeFrame(const std::uint8_t* payload, int length, std::uint8_t* out, int capacity) {
  // Only the buffer limits the payload: the loader's 65,536-byte buffer keeps
  // it to 32,766 bytes, while a host sends DATA packets of up to 32,767.
  if (length < 0 || MaxEncodedFrameLength(length) > capacity) {
    return 0;
  }
  std::uint8_t* at = out;
  *at++ = kFrameEnd;
  for (int i = 0; i < length; ++i) at = PutStuffed(at, payload[i]);
  at = PutStuffed(at, static_cast<std::uint8_t>(FrameSum(payload, length)));
  *at++ = kFrameEnd;
  return static_cast<int>(at - out);
}

FrameDecoder::Event FrameDecoder::Feed(std::uint8_t byte) {
  if (escaped_) {
    escaped_ = false;
    switch (byte) {
      case kFrameEscEnd: Store(kFrameEnd); break;
      case kFrameEscEsc: Store(kFrameEsc); break;
      default: break;  // an unknown escape pair is dropped, an END inside it too
    }
    return Event::kNone;
  }
  switch (byte) {
    case kFrameEnd: return count_ == 0 ? Event::kNone : Close();
    case kFrameEsc: escaped_ = true; return Event::kNone;
    default: Store(byte); return Event::kNone;
  }
}

void FrameDecoder::Reset() {
  count_ = 0;
  escaped_ = false;
}

void FrameDecoder::Store(std::uint8_t byte) {
  if (count_ >= capacity_) {
    count_ = 0;  // overlong: drop what was collected and this byte
    return;
  }
  buffer_[count_++] = byte;
}

FrameDecoder::Event FrameDecoder::Close() {
  const int payload = count_ - 1;
  count_ = 0;
  if (static_cast<std::uint8_t>(FrameSum(buffer_, payload)) != buffer_[payload]) {
    return Event::kBadSum;
  }
  payloadLength_ = payload;
  return Event::kFrame;
}
