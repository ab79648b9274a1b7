// What the board and the host tool cost while nobody types: CPU time over a
// stretch of host time, read from /proc, for
//   - the board program in its menu with the real host tool attached, and
//     the tool itself;
//   - the board program waiting for the greeting of a host that never answers.
#pragma once

#include <string>

#include "bench/programs.h"

namespace bench {

struct IdleResult {
  bool ok = false;
  std::string error;
  double boardMenuPercent = 0;      // of one core
  double hostMenuPercent = 0;
  double boardGreetingPercent = 0;
  double greetingTimeScale = 0;     // the board's time scale while it waits for the greeting
};

[[nodiscard]] IdleResult MeasureIdle(const Programs& programs, double seconds);

}  // namespace bench
