/*
 * Measures the boot of several sides in rounds of one power-on each and prints the best of each
 * side as two table rows. best and errors run parallel to sides and are indexed by i, so the
 * changing order within a round does not reach the tables.
 */
#include "bench/boot_figures.h"

#include <cstdio>

#include "bench/boot_cost.h"
#include "bench/figure_table.h"
#include "bench/progress_note.h"

namespace bench {
namespace {

constexpr int kMsDecimals = 1;

}  // namespace

int RunBootFigures(const std::vector<Side>& sides, int runs) {
  BeginNote("boot, " + std::to_string(runs) + " power-ons of each side");
  std::vector<BootResult> best(sides.size());
  std::vector<std::string> errors(sides.size());
  for (int round = 0; round < runs; ++round) {
    for (const std::size_t i : RoundOrder(sides.size(), round)) {
      // A side that has failed once sits out the remaining rounds, and its first error is the one
      // reported.
      if (!errors[i].empty()) continue;
      const BootResult r = MeasureBoot(sides[i].programs, 1);
      if (!r.ok) {
        errors[i] = r.error;
      } else if (!best[i].ok || r.ownMs < best[i].ownMs) {
        best[i] = r;
      }
    }
  }
  int failures = 0;
  std::string outcome;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    if (errors[i].empty()) continue;
    outcome += (outcome.empty() ? "" : "; ") + sides[i].name + " FAILED: " + errors[i];
    // Drops what earlier rounds measured, so a failed side shows no figure.
    best[i].ok = false;
    ++failures;
  }
  EndNote(outcome.empty() ? "done" : outcome);

  std::vector<std::string> names;
  Samples total;
  Samples own;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    names.push_back(sides[i].name);
    // The empty list keeps a failed side's place, so that the columns still match names.
    total.push_back(best[i].ok ? std::vector<double>{best[i].totalMs} : std::vector<double>{});
    own.push_back(best[i].ok ? std::vector<double>{best[i].ownMs} : std::vector<double>{});
  }
  PrintTableHead("boot, power-on to hand-over of a 2 MB image, no host (best of " + std::to_string(runs) + ")", names);
  PrintTableRow("host ms", total, kMsDecimals);
  PrintTableRow("less the specified waits, ms", own, kMsDecimals);
  return failures;
}

}  // namespace bench
