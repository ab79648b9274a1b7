/*
 * Prints an aligned table to stdout, the head first and then one row per call, with the same
 * widths in both so that the columns line up. A row turns each side's samples into one cell, and
 * the ratio at its end comes from the same medians.
 */
#include "bench/figure_table.h"

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

constexpr int kLabelWidth = 46;
constexpr int kIndent = 2;  // a row's label under its heading
constexpr std::size_t kCellSize = 96;
constexpr int kCellWidth = 22;
constexpr int kRatioDecimals = 3;
constexpr char kRatioHead[] = "after/before";
constexpr std::size_t kTwoSides = 2;

// An empty list reads "failed", since it has no median or range. With one decimal, {2} gives "2.0"
// and {3, 1, 2} gives "2.0 (1.0-3.0)".
std::string Cell(const std::vector<double>& values, int decimals) {
  if (values.empty()) return "failed";
  char text[kCellSize];
  const double median = Median(values);
  if (values.size() == 1) {
    std::snprintf(text, sizeof text, "%.*f", decimals, median);
  } else {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, median, decimals, *low, decimals, *high);
  }
  return text;
}

}  // namespace

// Sorts its own copy, so the caller's samples keep their order. An even count averages the middle
// two: {4, 1, 3, 2} gives 2.5. Empty input gives 0, which looks like a real figure, so callers
// check for it first.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintTableHead(const std::string& title, const std::vector<std::string>& sides) {
  // A long title gets a line of its own, so the columns stay in place.
  if (title.size() >= static_cast<std::size_t>(kLabelWidth)) {
    std::printf("\n%s\n%-*s", title.c_str(), kLabelWidth, "");
  } else {
    std::printf("\n%-*s", kLabelWidth, title.c_str());
  }
  for (const std::string& side : sides) std::printf("%-*s", kCellWidth, side.c_str());
  if (sides.size() == kTwoSides) std::printf("%s", kRatioHead);
  std::printf("\n");
}

void PrintTableRow(const std::string& label, const Samples& samples, int decimals) {
  std::printf("%*s%-*s", kIndent, "", kLabelWidth - kIndent, label.c_str());
  for (const auto& values : samples) std::printf("%-*s", kCellWidth, Cell(values, decimals).c_str());
  // No ratio without samples on both sides, nor over a first median of 0, which would divide by
  // zero.
  if (samples.size() == kTwoSides && !samples[0].empty() && !samples[1].empty() && Median(samples[0]) != 0) {
    std::printf("%.*f", kRatioDecimals, Median(samples[1]) / Median(samples[0]));
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace bench
