// The programs the benchmark starts: the board and the host tool as built
// beside it.
#pragma once

#include <string>

namespace bench {

struct Programs {
  std::string board;
  std::string host;
};

}  // namespace bench
