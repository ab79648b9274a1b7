// Any line bytes, at any capacity: the decoder never stores past its buffer,
// and every frame it accepts encodes and decodes back to the same payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "link/frame_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks a small capacity, so overlong frames are common.
  const int capacity = 1 + data[0] % 64;
  ++data;
  --size;
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(capacity));  // exact size: ASan sees any overrun
  FrameDecoder decoder(buffer.data(), capacity);
  std::vector<std::uint8_t> encoded(static_cast<std::size_t>(MaxEncodedFrameLength(capacity)));
  std::vector<std::uint8_t> again(static_cast<std::size_t>(capacity));

  for (std::size_t i = 0; i < size; ++i) {
    if (decoder.Feed(data[i]) != FrameDecoder::Event::kFrame) continue;
    const int length = decoder.PayloadLength();
    if (length < 0 || length >= capacity) std::abort();
    const int encodedLength = EncodeFrame(buffer.data(), length, encoded.data(), static_cast<int>(encoded.size()));
    if (encodedLength <= 0) std::abort();
    FrameDecoder check(again.data(), capacity);
    int frames = 0;
    for (int j = 0; j < encodedLength; ++j) {
      if (check.Feed(encoded[static_cast<std::size_t>(j)]) != FrameDecoder::Event::kFrame) continue;
      ++frames;
      if (check.PayloadLength() != length || std::memcmp(again.data(), buffer.data(), static_cast<std::size_t>(length)) != 0) {
        std::abort();
      }
    }
    if (frames != 1) std::abort();
  }
  return 0;
}
