// The builds of the board measured side by side: "before" (a comparison
// build, when one is given) and "after" (the one under work). Their runs
// alternate, and which of them goes first alternates from round to round, so
// that a change in the machine's load over a long run falls on both alike.
#pragma once

#include <string>
#include <vector>

#include "bench/programs.h"

namespace bench {

struct Side {
  std::string name;
  Programs programs;
};

// The sides in the order round `round` runs them.
[[nodiscard]] inline std::vector<std::size_t> RoundOrder(std::size_t sides, int round) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < sides; ++i) order.push_back(round % 2 == 0 ? i : sides - 1 - i);
  return order;
}

}  // namespace bench
