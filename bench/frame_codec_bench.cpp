// Frame encoding and decoding of a DATA-sized payload; the worst case stuffs
// every byte, the common case none.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "link/frame_codec.h"

namespace {

constexpr int kPayloadBytes = 1024;

std::vector<std::uint8_t> Payload(bool allStuffed) {
  std::vector<std::uint8_t> payload(kPayloadBytes);
  for (int i = 0; i < kPayloadBytes; ++i) {
    // The remainder runs from 0 to 0xBF and then starts again: byte 191 is 0xBF, byte 192 is 0.
    payload[i] = allStuffed ? kFrameEnd : static_cast<std::uint8_t>(i % 0xC0);
  }
  return payload;
}

// The payload and both buffers are made before the loop, so their allocation is not timed.
void EncodeAndDecode(benchmark::State& state) {
  const std::vector<std::uint8_t> payload = Payload(state.range(0) != 0);
  std::vector<std::uint8_t> line(kFrameEncodeBufferSize);
  std::vector<std::uint8_t> decoded(kPayloadBytes + 1);
  for (auto _ : state) {
    const int encoded = EncodeFrame(payload.data(), kPayloadBytes, line.data(), static_cast<int>(line.size()));
    FrameDecoder decoder(decoded.data(), static_cast<int>(decoded.size()));
    int frames = 0;
    // Each comparison adds 0 or 1, so this counts completed frames; handing the count to
    // DoNotOptimize keeps the decoding from being dropped as unused.
    for (int i = 0; i < encoded; ++i) frames += decoder.Feed(line[i]) == FrameDecoder::Event::kFrame;
    benchmark::DoNotOptimize(frames);
  }
  // Counts payload bytes, not encoded ones, so both cases are rated on the same useful data.
  state.SetBytesProcessed(state.iterations() * kPayloadBytes);
}
BENCHMARK(EncodeAndDecode)->ArgName("all_stuffed")->Arg(0)->Arg(1);

}  // namespace
