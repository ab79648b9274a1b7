// A loader file for the update command's loader mode, made on the host so a
// technician (and the tests) can send one without a build of the loader for
// the board: both markers as the loader holds them (the firmware marker as
// the tail of "SIG=..."), a filler pattern, and the CRC-16 trailer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace image_tool {

inline constexpr std::size_t kDefaultTestLoaderSize = 65536;

// Both markers as the loader holds them in its data: the loader marker, then
// the firmware marker as the tail of "SIG=...". Anything that must pass for a
// loader file carries these bytes.
[[nodiscard]] std::string LoaderMarkerText();

// The smallest file that holds its title, both markers and the trailer.
[[nodiscard]] std::size_t MinimumTestLoaderSize();

// A sealed loader file of exactly size bytes (trailer included); nullopt
// when size is below the minimum or above what the board takes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> BuildTestLoader(std::size_t size);

}  // namespace image_tool
