// Fixed configuration of one simulated board: what is soldered on and how
// the kernel was set up. It does not change while the board is powered.
#pragma once

#include <cstdint>
#include <string>

namespace board {

// The time scale programs and tests get unless they set one: the environment
// variable MR417_TIME_SCALE (a positive number), else 1.
[[nodiscard]] double DefaultTimeScale();

struct BoardConfig {
  std::uint32_t ramMb = 64;                  // installed RAM
  std::string driveDir;                      // host folder that is drive C:
  double timeScale = DefaultTimeScale();     // board time runs this many times faster than host time
  std::uint32_t tickStart = 0;               // tick count at power-on (lets a test start near the wrap)
  int kernelPort = 0;                        // serial port the kernel keeps, 0 none
  bool kernelConfigPresent = true;           // whether the kernel has a configuration record
  std::uint32_t targetInfoWord1 = 0;         // bytes 4..7 of the target information block
  std::string eventsPath;                    // JSON-lines event file, empty = none
  int powerOnIndex = 1;                      // which power-on of a run this board is (1 = first)
};

}  // namespace board
