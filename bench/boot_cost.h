// The boot's own cost: host time from the board's power-on to the hand-over
// of a 2 MB firmware image, without a host on COM1, less the waits the loader
// is specified to make there (the greeting wait). The board runs at a large
// time scale so that those waits are short, and what is left is what the
// loader and the board spend.
#pragma once

#include <string>

#include "bench/programs.h"

namespace bench {

struct BootResult {
  bool ok = false;
  std::string error;
  double totalMs = 0;       // power-on to hand-over, host time
  double specifiedMs = 0;   // of it, the loader's specified waits at the time scale
  double ownMs = 0;         // totalMs - specifiedMs
};

// The best (least disturbed) of `runs` power-ons.
[[nodiscard]] BootResult MeasureBoot(const Programs& programs, int runs);

}  // namespace bench
