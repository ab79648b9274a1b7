// The 2 MB update on a clean line, side by side: for each time scale and
// side, one run to the menu and one through the update, in alternating
// order. From each pair: the goodput in board time, and what the update cost
// the board program beyond reaching its menu (wait4() of both runs).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "bench/sides.h"

namespace bench {

struct UpdateFigureSetup {
  std::vector<double> scales;
  int runs = 1;
  std::string servedFolder;  // holds the image
  std::string imageName;
  std::size_t imageBytes = 0;
};

struct UpdateFigures {
  // The last side's goodput (a fraction of the line) at each scale it passed.
  std::map<double, double> lastSideGoodput;
  int failures = 0;
};

[[nodiscard]] UpdateFigures RunUpdateFigures(const std::vector<Side>& sides, const UpdateFigureSetup& setup);

}  // namespace bench
