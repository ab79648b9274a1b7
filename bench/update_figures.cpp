/*
 * Measures each side at each time scale, round after round, and prints the collected samples as
 * tables once the last run is over. RunUpdateFigures counts a failed MeasureOnce and goes on with
 * the next. MeasureOnce makes a run to the menu and then one through the update, takes the first's
 * cost from the second's and adds one number to each list of SideSamples, or none when either run
 * failed. Progress goes out through BeginNote and EndNote meanwhile.
 */
#include "bench/update_figures.h"

#include <cstdio>

#include "bench/bench_image.h"
#include "bench/bench_process.h"
#include "bench/figure_table.h"
#include "bench/loader_transfer.h"
#include "bench/progress_note.h"

namespace bench {
namespace {

constexpr double kPercent = 100;
constexpr int kPercentDecimals = 2;
constexpr int kCpuDecimals = 3;
constexpr int kSwitchDecimals = 3;
constexpr std::size_t kNoteSize = 160;
constexpr int kGreetingTries = 3;

// The samples of one side at one scale.
struct SideSamples {
  std::vector<double> goodputPercent;
  std::vector<double> cpuPerMb;
  std::vector<double> switchesPerByte;
  std::vector<double> voluntaryPerByte;
  std::vector<double> involuntaryPerByte;
  std::vector<double> toolCpuPerMb;
};

// A run, again when the board never reached its menu: the greeting was not
// answered within its second of board time, which says how loaded the
// machine was, not what an update costs.
template <typename RunOnce>
TransferResult ToTheMenu(RunOnce run, std::string& retries) {
  // At most three runs in all. A failure after the menu was reached is returned at once, and the
  // last result is returned even when it failed, so the caller must look at ok.
  TransferResult result = run();
  for (int again = 1; again < kGreetingTries && !result.ok && !result.reachedMenu; ++again) {
    retries += "(greeting missed, again) ";
    result = run();
  }
  return result;
}

// One pair of runs; false, with the reason shown, when either failed.
bool MeasureOnce(const Side& side, const UpdateFigureSetup& setup, double scale, const std::string& counter,
                 SideSamples& samples) {
  const TransferSetup transfer{side.programs.board, setup.servedFolder, setup.imageName, setup.imageBytes, scale, ""};
  char text[kNoteSize];
  // Host time, hence the division by the scale: 1,152,000 bytes at 11,520 B/s fill 100 s of board
  // time, which at scale 10 is 10 s of waiting.
  const double lineSeconds = static_cast<double>(setup.imageBytes) / kLineBytesPerSecond / scale;
  std::snprintf(text, sizeof text, " (about %.0f s)", lineSeconds);
  BeginNote(counter + " " + side.name + ", time scale " + NumberText(scale) + ": to the menu, then the update" + text);
  std::string retries;
  // The menu run comes first: without its cost there is nothing to subtract, so a failure here
  // spares the update run.
  const TransferResult menu = ToTheMenu([&] { return RunToMenu(transfer); }, retries);
  if (!menu.ok) {
    EndNote(retries + "FAILED to the menu: " + menu.error);
    return false;
  }
  const TransferResult update = ToTheMenu([&] { return RunLoaderTransfer(transfer); }, retries);
  if (!update.ok) {
    EndNote(retries + "FAILED: " + update.error);
    return false;
  }
  const double bytes = static_cast<double>(setup.imageBytes);
  const double megabytes = bytes / kBytesPerMb;
  // Both runs include the way to the menu, so the difference is the update's share: 5.0 s of CPU
  // less 1.5 s leaves 3.5 s. The update must stand on the left, or the figures turn negative.
  const Usage cost = update.board - menu.board;
  // Board seconds, so figures at different scales compare directly: 1,152,000 bytes in 125 s are
  // 9,216 B/s, 80 % of 11,520.
  const double goodput = bytes / update.boardSeconds / kLineBytesPerSecond * kPercent;
  // Reached only when both runs passed, so the six lists stay equally long, with one entry for
  // each good pair.
  samples.goodputPercent.push_back(goodput);
  samples.cpuPerMb.push_back(cost.cpuSeconds / megabytes);
  samples.switchesPerByte.push_back(static_cast<double>(cost.Switches()) / bytes);
  samples.voluntaryPerByte.push_back(static_cast<double>(cost.voluntary) / bytes);
  samples.involuntaryPerByte.push_back(static_cast<double>(cost.involuntary) / bytes);
  // The update run's whole figure: unlike the board's cost, it has no menu run taken off.
  samples.toolCpuPerMb.push_back(update.toolCpuSeconds / megabytes);
  std::snprintf(text, sizeof text, "menu run %.1f s, update run %.1f s: %.2f %% of the line, %.3f switches a byte",
                menu.hostSeconds, update.hostSeconds, goodput, samples.switchesPerByte.back());
  // The retries go in front, so a pair that passed still shows the greetings it missed.
  EndNote(retries + text);
  return true;
}

}  // namespace

UpdateFigures RunUpdateFigures(const std::vector<Side>& sides, const UpdateFigureSetup& setup) {
  UpdateFigures figures;
  // [scale][side]
  std::vector<std::vector<SideSamples>> samples(setup.scales.size(), std::vector<SideSamples>(sides.size()));
  // Counts pairs, not single runs: 3 rounds, 5 scales and 2 sides make 30.
  const std::size_t total = static_cast<std::size_t>(setup.runs) * setup.scales.size() * sides.size();
  std::size_t done = 0;
  for (int round = 0; round < setup.runs; ++round) {
    for (std::size_t s = 0; s < setup.scales.size(); ++s) {
      // Alternate over scales as well as rounds: with one round, each scale still starts with the other side.
      for (const std::size_t i : RoundOrder(sides.size(), round + static_cast<int>(s))) {
        const std::string counter = "[" + std::to_string(++done) + "/" + std::to_string(total) + "]";
        // Stored under the side's own index, not its place in the round, so the columns match the
        // names whichever side went first.
        if (!MeasureOnce(sides[i], setup, setup.scales[s], counter, samples[s][i])) ++figures.failures;
      }
    }
  }

  std::vector<std::string> names;
  for (const Side& side : sides) names.push_back(side.name);
  PrintTableHead("2 MB update, clean line", names);
  std::printf("goodput, %% of the line's 11,520 B/s (board time, FILE_REQUEST to \"Server received\")\n");
  for (std::size_t s = 0; s < setup.scales.size(); ++s) {
    PrintTableRow("time scale " + NumberText(setup.scales[s]),
                  Column(samples[s], [](const SideSamples& x) { return x.goodputPercent; }), kPercentDecimals);
  }
  std::printf("board program's CPU per MB, s (all its threads and processes, less the run to its menu)\n");
  for (std::size_t s = 0; s < setup.scales.size(); ++s) {
    PrintTableRow("time scale " + NumberText(setup.scales[s]),
                  Column(samples[s], [](const SideSamples& x) { return x.cpuPerMb; }), kCpuDecimals);
  }
  std::printf("board program's context switches per byte (the same way)\n");
  for (std::size_t s = 0; s < setup.scales.size(); ++s) {
    const std::string scale = "time scale " + NumberText(setup.scales[s]);
    PrintTableRow(scale + ", all", Column(samples[s], [](const SideSamples& x) { return x.switchesPerByte; }),
                  kSwitchDecimals);
    PrintTableRow(scale + ", voluntary",
                  Column(samples[s], [](const SideSamples& x) { return x.voluntaryPerByte; }), kSwitchDecimals);
    PrintTableRow(scale + ", involuntary",
                  Column(samples[s], [](const SideSamples& x) { return x.involuntaryPerByte; }), kSwitchDecimals);
  }
  std::printf("host tool's session code, CPU per MB, s (in this process; the same code for both)\n");
  for (std::size_t s = 0; s < setup.scales.size(); ++s) {
    PrintTableRow("time scale " + NumberText(setup.scales[s]),
                  Column(samples[s], [](const SideSamples& x) { return x.toolCpuPerMb; }), kCpuDecimals);
  }
  for (std::size_t s = 0; s < setup.scales.size(); ++s) {
    // back() needs at least one side. A scale the last side never passed gets no entry, so readers
    // must look it up with find; a median of 85.5 percent is stored as 0.855.
    const auto& last = samples[s].back().goodputPercent;
    if (!last.empty()) figures.lastSideGoodput[setup.scales[s]] = Median(last) / kPercent;
  }
  return figures;
}

}  // namespace bench
