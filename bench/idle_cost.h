// What a board program costs while nobody types, over a stretch of host
// time, read thread by thread from /proc:
//   - in its menu with the real host tool attached (and the tool itself);
//   - waiting for the greeting of a host that never answers.
// Wake-ups are the board's context switches, voluntary and involuntary,
// of every thread of the supervisor and its power-on.
#pragma once

#include <string>

#include "bench/programs.h"

namespace bench {

// The threads are looked at this often over a stretch, so that one that ends
// in it loses at most this much of what it did.
inline constexpr int kWatchEveryMs = 100;

struct IdleCost {
  double cpuPercent = 0;      // of one core
  double wakeupsPerSecond = 0;
  int threadsCame = 0;        // during the stretch: what they did may be partly missed
  int threadsWent = 0;
};

struct IdleResult {
  bool ok = false;
  std::string error;
  IdleCost boardMenu;
  double hostMenuPercent = 0;
  IdleCost boardGreeting;
  double greetingTimeScale = 0;  // the board's time scale while it waits for the greeting
};

[[nodiscard]] IdleResult MeasureIdle(const Programs& programs, double seconds);

}  // namespace bench
