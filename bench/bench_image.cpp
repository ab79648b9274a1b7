/*
 * Builds the firmware image that the benchmark sends, and writes byte vectors to disk. The body
 * comes from a generator with a fixed seed, so a given size gives the same image on each call.
 * Marker and date are laid over the random bytes, and the CRC comes last because it covers both.
 */
#include "bench/bench_image.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <string_view>

#include "image/crc16.h"
#include "image/marker_values.h"

namespace bench {
namespace {

// Where the marker and the date go: inside the first sector, as in a real image.
constexpr std::size_t kMarkerAt = 64;
constexpr std::size_t kDateAt = 256;
constexpr std::string_view kDate = "FirmwareDate: 2026-12-15";
constexpr std::size_t kTrailerBytes = 2;
constexpr unsigned kHighByteShift = 8;
constexpr unsigned kSeed = 417;

}  // namespace

std::vector<std::uint8_t> RandomFirmwareImage(std::size_t size) {
  // size must be at least 283: the date fills bytes 256 to 279, its NUL is byte 280, and the
  // trailer needs two more.
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(kSeed);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  auto place = [&](std::string_view text, std::size_t at) { std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)); };
  place(kFirmwareMarkerPrefix, kMarkerAt);
  place(kFirmwareMarker, kMarkerAt + std::string_view(kFirmwareMarkerPrefix).size());
  place(kDate, kDateAt);
  bytes[kDateAt + kDate.size()] = 0;
  Crc16BuildTable();
  const std::uint32_t crc = Crc16(bytes.data(), static_cast<int>(size - kTrailerBytes));
  // High byte first, which makes a CRC over the whole file come to 0; a CRC of 0x1234 ends the
  // file in 12 34.
  bytes[size - 2] = static_cast<std::uint8_t>(crc >> kHighByteShift);
  bytes[size - 1] = static_cast<std::uint8_t>(crc);
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace bench
