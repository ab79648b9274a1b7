// The image the benchmark sends, and the line it crosses: a sealed firmware image of a given size
// whose body is random bytes, so that frame stuffing costs what it costs on
// real images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// 2 MB: the largest image the loader takes.
inline constexpr std::size_t kImageBytes = 2u * 1024 * 1024;
inline constexpr double kBytesPerMb = 1024.0 * 1024.0;
// 115,200 baud, 8N1: ten bits a byte.
inline constexpr double kLineBytesPerSecond = 11520;

// Random bytes with the firmware marker and a build date, sealed: the CRC-16
// trailer makes the whole file check to 0.
[[nodiscard]] std::vector<std::uint8_t> RandomFirmwareImage(std::size_t size);

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace bench
