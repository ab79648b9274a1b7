// mr417-transfer-bench: how close a firmware update comes to the line's
// limit, side by side with ZMODEM over the same paced line, and what the
// board and the host tool cost while they wait. Run by hand (see README).
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/bench_image.h"
#include "bench/boot_cost.h"
#include "bench/idle_cost.h"
#include "bench/loader_transfer.h"
#include "bench/zmodem_transfer.h"

namespace {

using bench::kLineBytesPerSecond;
constexpr double kPercent = 100;
// Defaults: the board runs ten times as fast as host time (the 182 s of the
// line take about 18 s); the idle figures over a few seconds each.
constexpr double kDefaultScale = 10;
constexpr double kDefaultIdleSeconds = 4;
constexpr int kDefaultBootRuns = 5;
// The noisy line of the second transfer: one flipped bit in 10,000 bytes each way.
constexpr char kDefaultFaults[] = ",errors=1e-4,seed=1";

double Ratio(std::size_t bytes, double seconds) { return seconds > 0 ? static_cast<double>(bytes) / seconds / kLineBytesPerSecond : 0; }

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a relay's reader that ended shows as a failed write
  double scale = kDefaultScale;
  double idleSeconds = kDefaultIdleSeconds;
  int bootRuns = kDefaultBootRuns;
  bench::Programs programs{MR417_BOARD_PROGRAM, MR417_HOST_PROGRAM};
  std::string faults = kDefaultFaults;
  bool noTransfer = false;
  bool noNoisy = false;
  bool noZmodem = false;
  bool noIdle = false;
  bool noBoot = false;
  CLI::App app{"Update speed at 115,200 8N1 against ZMODEM, idle cost, boot cost"};
  app.add_option("--time-scale", scale, "board time per host time during the transfers")->check(CLI::Range(0.1, 100.0));
  app.add_option("--idle-seconds", idleSeconds, "host seconds each idle figure is measured over")->check(CLI::Range(1.0, 60.0));
  app.add_option("--boot-runs", bootRuns, "power-ons measured; the best counts")->check(CLI::Range(1, 100));
  app.add_flag("--no-transfer", noTransfer, "skip the loader's transfer");
  app.add_option("--faults", faults, "the noisy line's faults, as mr417-board's line setting spells them")
      ->capture_default_str();
  app.add_flag("--no-noisy", noNoisy, "skip the transfer on the noisy line");
  app.add_flag("--no-zmodem", noZmodem, "skip ZMODEM");
  app.add_flag("--no-idle", noIdle, "skip the idle figures");
  app.add_flag("--no-boot", noBoot, "skip the boot's cost");
  CLI11_PARSE(app, argc, argv);

  const std::vector<std::uint8_t> image = bench::RandomFirmwareImage(bench::kImageBytes);
  const double megabytes = static_cast<double>(image.size()) / bench::kBytesPerMb;
  std::printf("image: %zu random bytes, sealed; line 115,200 8N1 = %.0f B/s; time scale %g\n", image.size(),
              kLineBytesPerSecond, scale);
  int failures = 0;
  double ours = 0;
  double theirs = 0;
  if (!noTransfer) {
    const bench::TransferResult r = bench::RunLoaderTransfer(image, scale);
    if (!r.ok) {
      std::printf("loader transfer: FAILED (%s)\n", r.error.c_str());
      ++failures;
    } else {
      ours = Ratio(image.size(), r.boardSeconds);
      std::printf("loader transfer: %.2f s of board time, %.0f B/s = %.2f %% of the line\n", r.boardSeconds,
                  static_cast<double>(image.size()) / r.boardSeconds, ours * kPercent);
      std::printf("  CPU per MB: board %.3f s, host tool %.3f s\n", r.boardCpuSeconds / megabytes,
                  r.toolCpuSeconds / megabytes);
    }
  }
  if (!noTransfer && !noNoisy) {
    const bench::TransferResult r = bench::RunLoaderTransfer(image, scale, faults);
    if (!r.ok) {
      std::printf("loader transfer, line%s: FAILED (%s)\n", faults.c_str(), r.error.c_str());
      ++failures;
    } else {
      const double noisy = Ratio(image.size(), r.boardSeconds);
      std::printf("loader transfer, line%s: %.2f s of board time = %.2f %% of the line", faults.c_str(),
                  r.boardSeconds, noisy * kPercent);
      if (ours > 0) std::printf(", %.1f %% of the clean line's goodput", noisy / ours * kPercent);
      std::printf("\n");
    }
  }
  if (!noZmodem) {
    const bench::ZmodemResult r = bench::RunZmodem(image, scale);
    if (!r.ok) {
      std::printf("ZMODEM (lrzsz sz -b -8 | rz): FAILED (%s)\n", r.error.c_str());
      ++failures;
    } else {
      theirs = Ratio(image.size(), r.lineSeconds);
      std::printf("ZMODEM (lrzsz sz -b -8 | rz): %.2f s of line time, %.0f B/s = %.2f %% of the line\n", r.lineSeconds,
                  static_cast<double>(image.size()) / r.lineSeconds, theirs * kPercent);
      std::printf("  CPU per MB: sz %.3f s, rz %.3f s\n", r.senderCpuSeconds / megabytes,
                  r.receiverCpuSeconds / megabytes);
    }
  }
  if (ours > 0 && theirs > 0) {
    std::printf("difference: loader %+.2f percentage points against ZMODEM\n", (ours - theirs) * kPercent);
  }
  if (!noIdle) {
    const bench::IdleResult r = bench::MeasureIdle(programs, idleSeconds);
    if (!r.ok) {
      std::printf("idle: FAILED (%s)\n", r.error.c_str());
      ++failures;
    } else {
      std::printf("idle, menu with mr417-host attached: board %.2f %% of a core, host tool %.2f %%\n",
                  r.boardMenuPercent, r.hostMenuPercent);
      std::printf("idle, waiting for a greeting nobody sends (time scale %g): board %.2f %%\n", r.greetingTimeScale,
                  r.boardGreetingPercent);
    }
  }
  if (!noBoot) {
    const bench::BootResult r = bench::MeasureBoot(programs, bootRuns);
    if (!r.ok) {
      std::printf("boot: FAILED (%s)\n", r.error.c_str());
      ++failures;
    } else {
      std::printf("boot, power-on to hand-over of a 2 MB image, no host: %.1f ms, less %.1f ms of specified waits "
                  "= %.1f ms own cost (best of %d)\n",
                  r.totalMs, r.specifiedMs, r.ownMs, bootRuns);
    }
  }
  return failures == 0 ? 0 : 1;
}
