// The programs the benchmark starts for one side: a board program and the
// host tool (by default both as built beside the benchmark).
#pragma once

#include <string>

namespace bench {

struct Programs {
  std::string board;
  std::string host;
};

}  // namespace bench
