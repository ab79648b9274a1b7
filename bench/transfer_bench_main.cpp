// mr417-transfer-bench: how close a firmware update comes to the line's
// limit and what it costs the board program, for two builds of the board side
// by side when a comparison build is given; ZMODEM over the same paced line;
// what the board and the host tool cost while they wait; the boot's own
// cost. Run by hand (see README).
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_image.h"
#include "bench/bench_process.h"
#include "bench/boot_figures.h"
#include "bench/idle_figures.h"
#include "bench/loader_transfer.h"
#include "bench/progress_note.h"
#include "bench/update_figures.h"
#include "bench/zmodem_transfer.h"

namespace {

using bench::kLineBytesPerSecond;
constexpr double kPercent = 100;
// The time scales of the side-by-side update: 1 is the line as it is (about
// 3 minutes a run), the others show whether the board keeps up when its
// time runs faster than the host's.
const std::vector<double> kDefaultScales{1, 10, 30, 60, 100};
// The noisy line and ZMODEM run ten times as fast as host time (the 182 s of
// the line take about 18 s); the idle figures over a few seconds each.
constexpr double kDefaultScale = 10;
constexpr double kDefaultIdleSeconds = 4;
constexpr int kDefaultBootRuns = 5;
constexpr int kMaxRuns = 100;
constexpr double kMaxScale = 1000;
// The noisy line: one flipped bit in 10,000 bytes each way.
constexpr char kDefaultFaults[] = ",errors=1e-4,seed=1";
constexpr char kImageName[] = "BENCH.BIN";
constexpr int kExitUsage = 2;

double Ratio(std::size_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / kLineBytesPerSecond : 0;
}

bool Runnable(const std::string& path, const char* what) {
  if (::access(path.c_str(), X_OK) == 0) return true;
  std::fprintf(stderr, "mr417-transfer-bench: %s %s is not a program that can be run\n", what, path.c_str());
  return false;
}

// The noisy line, on the last side: how much of the clean line's goodput its
// faults leave.
int RunNoisy(const bench::Side& side, const bench::TransferSetup& clean, const std::string& faults,
             const bench::UpdateFigures& figures) {
  bench::TransferSetup setup = clean;
  setup.lineFaults = faults;
  const std::string line = "a noisy line (" + faults.substr(1) + ")";
  bench::BeginNote(side.name + ", update on " + line);
  const bench::TransferResult r = bench::RunLoaderTransfer(setup);
  if (!r.ok) {
    bench::EndNote("FAILED: " + r.error);
    std::printf("\nupdate, %s, %s, time scale %g: FAILED (%s)\n", side.name.c_str(), line.c_str(), setup.timeScale,
                r.error.c_str());
    return 1;
  }
  bench::EndNote("done");
  const double noisy = Ratio(setup.imageBytes, r.boardSeconds);
  std::printf("\nupdate, %s, %s, time scale %g: %.2f s of board time = %.2f %% of the line", side.name.c_str(),
              line.c_str(), setup.timeScale, r.boardSeconds, noisy * kPercent);
  const auto found = figures.lastSideGoodput.find(setup.timeScale);
  if (found != figures.lastSideGoodput.end()) {
    std::printf(", %.1f %% of the clean line's goodput", noisy / found->second * kPercent);
  }
  std::printf("\n");
  return 0;
}

int RunZmodemFigure(const std::vector<std::uint8_t>& image, double scale, const bench::UpdateFigures& figures) {
  bench::BeginNote("ZMODEM, time scale " + bench::NumberText(scale));
  const bench::ZmodemResult r = bench::RunZmodem(image, scale);
  if (!r.ok) {
    bench::EndNote("FAILED: " + r.error);
    std::printf("\nZMODEM (lrzsz sz -b -8 | rz): FAILED (%s)\n", r.error.c_str());
    return 1;
  }
  bench::EndNote("done");
  const double megabytes = static_cast<double>(image.size()) / bench::kBytesPerMb;
  const double theirs = Ratio(image.size(), r.lineSeconds);
  std::printf("\nZMODEM (lrzsz sz -b -8 | rz), time scale %g: %.2f s of line time, %.0f B/s = %.2f %% of the line\n",
              scale, r.lineSeconds, static_cast<double>(image.size()) / r.lineSeconds, theirs * kPercent);
  std::printf("  CPU per MB: sz %.3f s, rz %.3f s\n", r.senderCpuSeconds / megabytes, r.receiverCpuSeconds / megabytes);
  const auto ours = figures.lastSideGoodput.find(scale);
  if (ours != figures.lastSideGoodput.end()) {
    std::printf("difference: loader %+.2f percentage points against ZMODEM\n", (ours->second - theirs) * kPercent);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a relay's reader that ended shows as a failed write
  std::string board = MR417_BOARD_PROGRAM;
  std::string compareBoard;
  std::string host = MR417_HOST_PROGRAM;
  std::vector<double> scales = kDefaultScales;
  int runs = 1;
  double scale = kDefaultScale;
  double idleSeconds = kDefaultIdleSeconds;
  int bootRuns = kDefaultBootRuns;
  std::string faults = kDefaultFaults;
  bool noTransfer = false;
  bool noUpdate = false;
  bool noNoisy = false;
  bool noZmodem = false;
  bool noIdle = false;
  bool noBoot = false;
  CLI::App app{"Update speed at 115,200 8N1 and its cost to the board, before and after side by side; "
               "ZMODEM; idle cost; boot cost"};
  app.add_option("--board", board, "the board program measured (\"after\")")
      ->option_text("PATH")
      ->capture_default_str();
  app.add_option("--compare-board", compareBoard,
                 "a second build of the board program (\"before\"), measured in turns with --board")
      ->option_text("PATH");
  app.add_option("--host", host, "the host tool attached to the idle board, for both sides")
      ->option_text("PATH")
      ->capture_default_str();
  app.add_option("--scales", scales, "time scales of the side-by-side update, comma-separated")
      ->delimiter(',')
      ->check(CLI::Range(0.1, kMaxScale))
      ->capture_default_str();
  app.add_option("--runs", runs, "rounds of the side-by-side update and idle figures")->check(CLI::Range(1, kMaxRuns));
  app.add_option("--time-scale", scale, "board time per host time of the noisy line's update and ZMODEM")
      ->check(CLI::Range(0.1, kMaxScale))
      ->capture_default_str();
  app.add_option("--idle-seconds", idleSeconds, "host seconds each idle figure is measured over")
      ->check(CLI::Range(1.0, 60.0))
      ->capture_default_str();
  app.add_option("--boot-runs", bootRuns, "power-ons of each side measured; the best counts")
      ->check(CLI::Range(1, kMaxRuns))
      ->capture_default_str();
  app.add_option("--faults", faults, "the noisy line's faults, as mr417-board's line setting spells them")
      ->capture_default_str();
  app.add_flag("--no-transfer", noTransfer, "skip the loader's transfers (the side-by-side update and the noisy line)");
  app.add_flag("--no-update", noUpdate, "skip the side-by-side update");
  app.add_flag("--no-noisy", noNoisy, "skip the update on the noisy line");
  app.add_flag("--no-zmodem", noZmodem, "skip ZMODEM");
  app.add_flag("--no-idle", noIdle, "skip the idle figures");
  app.add_flag("--no-boot", noBoot, "skip the boot's cost");
  CLI11_PARSE(app, argc, argv);
  // The faults follow the line's back-end in one setting, after a comma.
  if (faults.empty() || faults.front() != ',') faults.insert(0, ",");

  if (!Runnable(board, "--board") || (!compareBoard.empty() && !Runnable(compareBoard, "--compare-board")) ||
      (!noIdle && !Runnable(host, "--host"))) {
    return kExitUsage;
  }
  std::vector<bench::Side> sides;
  if (!compareBoard.empty()) sides.push_back({"before", {compareBoard, host}});
  sides.push_back({compareBoard.empty() ? "board" : "after", {board, host}});
  for (const bench::Side& side : sides) std::printf("%-7s %s\n", side.name.c_str(), side.programs.board.c_str());

  const std::vector<std::uint8_t> image = bench::RandomFirmwareImage(bench::kImageBytes);
  const bench::TempFolder served("bench-served");
  if (!bench::WriteFile(served.Path() + "/" + kImageName, image)) {
    std::fprintf(stderr, "mr417-transfer-bench: cannot write the image under %s\n", served.Path().c_str());
    return 1;
  }
  std::printf("image: %zu random bytes, sealed; line 115,200 8N1 = %.0f B/s\n", image.size(), kLineBytesPerSecond);
  std::fflush(stdout);

  int failures = 0;
  bench::UpdateFigures figures;
  if (!noTransfer && !noUpdate) {
    figures = bench::RunUpdateFigures(sides, {scales, runs, served.Path(), kImageName, image.size()});
    failures += figures.failures;
  }
  if (!noTransfer && !noNoisy) {
    const bench::TransferSetup clean{sides.back().programs.board, served.Path(), kImageName, image.size(), scale, ""};
    failures += RunNoisy(sides.back(), clean, faults, figures);
  }
  if (!noZmodem) failures += RunZmodemFigure(image, scale, figures);
  if (!noIdle) failures += bench::RunIdleFigures(sides, idleSeconds, runs);
  if (!noBoot) failures += bench::RunBootFigures(sides, bootRuns);
  return failures == 0 ? 0 : 1;
}
