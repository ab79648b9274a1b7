/*
 * Runs the idle measurement for each side in every round, gathers the successful figures per side,
 * and prints them as one table once all rounds are over. Progress and failures go out as notes
 * while the runs last. A failed run does not stop the others; it only leaves its side with fewer
 * samples and raises the returned count.
 */
#include "bench/idle_figures.h"

#include <cstdio>

#include "bench/bench_process.h"
#include "bench/figure_table.h"
#include "bench/idle_cost.h"
#include "bench/progress_note.h"

namespace bench {
namespace {

constexpr int kPercentDecimals = 2;
constexpr int kRateDecimals = 1;

// The samples of one side. A successful run adds one value to each list, so the lists stay equally
// long; the thread counts are sums over the runs.
struct SideSamples {
  std::vector<double> menuPercent;
  std::vector<double> menuWakeups;
  std::vector<double> hostPercent;
  std::vector<double> greetingPercent;
  std::vector<double> greetingWakeups;
  int threadsCame = 0;
  int threadsWent = 0;
};

}  // namespace

int RunIdleFigures(const std::vector<Side>& sides, double seconds, int runs) {
  int failures = 0;
  // Indexed like `sides`, whatever order a round visits them in, so the columns match the names in
  // the head.
  std::vector<SideSamples> samples(sides.size());
  double greetingScale = 0;
  // With 3 runs of 2 sides the notes count from [1/6] to [6/6]; failed runs count too.
  const std::size_t total = static_cast<std::size_t>(runs) * sides.size();
  std::size_t done = 0;
  for (int round = 0; round < runs; ++round) {
    for (const std::size_t i : RoundOrder(sides.size(), round)) {
      BeginNote("[" + std::to_string(++done) + "/" + std::to_string(total) + "] " + sides[i].name +
                ", idle in the menu and waiting for a greeting");
      const IdleResult r = MeasureIdle(sides[i].programs, seconds);
      if (!r.ok) {
        EndNote("FAILED: " + r.error);
        ++failures;
        // Nothing of a failed run is kept, not even a menu part that succeeded before the greeting
        // part failed. A side whose runs all fail has empty lists, and its cells read "failed".
        continue;
      }
      SideSamples& s = samples[i];
      s.menuPercent.push_back(r.boardMenu.cpuPercent);
      s.menuWakeups.push_back(r.boardMenu.wakeupsPerSecond);
      s.hostPercent.push_back(r.hostMenuPercent);
      s.greetingPercent.push_back(r.boardGreeting.cpuPercent);
      s.greetingWakeups.push_back(r.boardGreeting.wakeupsPerSecond);
      // Both stretches go into one sum, so the note under the table cannot tell which of them a
      // thread started or ended in.
      s.threadsCame += r.boardMenu.threadsCame + r.boardGreeting.threadsCame;
      s.threadsWent += r.boardMenu.threadsWent + r.boardGreeting.threadsWent;
      // Stays 0 when no run succeeds, and the heading below then shows that 0.
      greetingScale = r.greetingTimeScale;
      char note[96];
      std::snprintf(note, sizeof note, "menu %.0f wake-ups/s, %.2f %% of a core", r.boardMenu.wakeupsPerSecond,
                    r.boardMenu.cpuPercent);
      EndNote(note);
    }
  }

  std::vector<std::string> names;
  for (const Side& side : sides) names.push_back(side.name);
  PrintTableHead("idle, " + NumberText(seconds) + " s of host time each", names);
  std::printf("board in its menu, mr417-host attached, time scale 1\n");
  PrintTableRow("wake-ups per second (context switches)",
                Column(samples, [](const SideSamples& x) { return x.menuWakeups; }), kRateDecimals);
  PrintTableRow("CPU, % of a core", Column(samples, [](const SideSamples& x) { return x.menuPercent; }),
                kPercentDecimals);
  PrintTableRow("mr417-host attached, CPU, % of a core",
                Column(samples, [](const SideSamples& x) { return x.hostPercent; }), kPercentDecimals);
  std::printf("board waiting for a greeting nobody sends, time scale %s\n", NumberText(greetingScale).c_str());
  PrintTableRow("wake-ups per second (context switches)",
                Column(samples, [](const SideSamples& x) { return x.greetingWakeups; }), kRateDecimals);
  PrintTableRow("CPU, % of a core", Column(samples, [](const SideSamples& x) { return x.greetingPercent; }),
                kPercentDecimals);
  for (std::size_t i = 0; i < sides.size(); ++i) {
    // A side whose set of threads never changed gets no note.
    if (samples[i].threadsCame + samples[i].threadsWent == 0) continue;
    std::printf("  note: %s: %d threads started and %d ended during the stretches; an ended thread's last %d ms "
                "are missed\n",
                sides[i].name.c_str(), samples[i].threadsCame, samples[i].threadsWent, kWatchEveryMs);
  }
  return failures;
}

}  // namespace bench
