// Figures of the sides in columns, one row per figure: each cell the median
// of the runs (with their range when there were several), and, with two
// sides, a last column of the second's median over the first's.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The samples of one figure: one list per side, in the order of the sides.
using Samples = std::vector<std::vector<double>>;

// One figure's samples picked from each side's records.
template <typename Record, typename Pick>
[[nodiscard]] Samples Column(const std::vector<Record>& sides, Pick pick) {
  Samples samples;
  for (const Record& side : sides) samples.push_back(pick(side));
  return samples;
}

void PrintTableHead(const std::string& title, const std::vector<std::string>& sides);
void PrintTableRow(const std::string& label, const Samples& samples, int decimals);

[[nodiscard]] double Median(std::vector<double> values);

}  // namespace bench
