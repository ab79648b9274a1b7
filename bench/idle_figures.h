// The idle costs of each side, measured in alternating order: the board in
// its menu with the host tool attached, and the board waiting for a greeting
// nobody sends.
#pragma once

#include <vector>

#include "bench/sides.h"

namespace bench {

// The number of failed runs.
[[nodiscard]] int RunIdleFigures(const std::vector<Side>& sides, double seconds, int runs);

}  // namespace bench
