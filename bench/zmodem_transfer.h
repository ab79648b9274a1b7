// The same image by ZMODEM: sz and rz (lrzsz) joined by two paced relays,
// one for each direction, at the byte rate of the board's line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct ZmodemResult {
  bool ok = false;
  std::string error;
  double lineSeconds = 0;  // board time from starting both to rz's end
  double senderCpuSeconds = 0;
  double receiverCpuSeconds = 0;
};

inline constexpr char kSzProgram[] = "/usr/bin/sz";
inline constexpr char kRzProgram[] = "/usr/bin/rz";

[[nodiscard]] ZmodemResult RunZmodem(const std::vector<std::uint8_t>& image, double timeScale);

}  // namespace bench
