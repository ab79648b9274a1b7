// The image check runs over a whole 2 MB load window before every start and
// after every update; the table is rebuilt before each run, as the loader does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "image/crc16.h"

namespace {

constexpr int kLoadWindowBytes = 2 * 1024 * 1024;

void Crc16OverLoadWindow(benchmark::State& state) {
  std::vector<unsigned char> image(kLoadWindowBytes);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>(i * 131u);
  for (auto _ : state) {
    Crc16BuildTable();
    benchmark::DoNotOptimize(Crc16(image.data(), static_cast<int>(image.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(Crc16OverLoadWindow)->Unit(benchmark::kMillisecond);

}  // namespace
