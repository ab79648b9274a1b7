// The boot's own cost of each side: power-ons in alternating order, the best
// of each side's counting.
#pragma once

#include <vector>

#include "bench/sides.h"

namespace bench {

// The number of sides whose boot could not be measured.
[[nodiscard]] int RunBootFigures(const std::vector<Side>& sides, int runs);

}  // namespace bench
