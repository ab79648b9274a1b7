// mr417-board: the MR417-K board as a program. A single-threaded supervisor
// opens the serial lines once, then runs one process per power-on, so that a
// reset brings the loader back to its initial state while the host keeps its
// line. Ending the supervisor, by a signal or otherwise, ends the power-on.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "board/gdb/listener.h"
#include "board/line/line.h"
#include "board/power.h"
#include "board_program/drive.h"
#include "board_program/options.h"
#include "board_program/power_on.h"
#include "board_program/replug.h"
#include "board_program/terminal.h"
#include "board_program/try_image.h"

namespace {

using namespace board_program;

int ExitCodeFor(board::PowerEnd end) {
  switch (end) {
    case board::PowerEnd::kReset: return kExitRunning;  // --boots used up
    case board::PowerEnd::kHalted: return kExitRunning;
    case board::PowerEnd::kLoaderReturned: return kExitLoaderStopped;
    case board::PowerEnd::kUnhandledFault: return kExitFault;
  }
  return kExitFault;
}

bool OpenLine(const std::string& text, const char* label, std::unique_ptr<board::SerialEndpoint>* line,
              int* exitCode) {
  std::string error;
  const std::optional<board::LineSetting> setting = board::ParseLineSetting(text, error);
  if (!setting) {
    std::fprintf(stderr, "mr417-board: --%s %s: %s\n", label, text.c_str(), error.c_str());
    *exitCode = kExitUsage;
    return false;
  }
  *line = board::SerialEndpoint::Open(*setting, label, error);
  if (!*line) {
    std::fprintf(stderr, "mr417-board: %s: %s\n", label, error.c_str());
    *exitCode = kExitSerial;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const ParseResult parsed = ParseProgramOptions(argc, argv);
  if (!parsed.options) return parsed.exitCode;
  ProgramOptions options = *parsed.options;
  if (!options.tryImage.empty()) return RunTry(options);

  std::string error;
  if (options.driveDir.empty()) {
    options.driveDir = kDemoDriveDir;
    if (!EnsureDemoDrive(options.driveDir, error)) {
      std::fprintf(stderr, "mr417-board: %s\n", error.c_str());
      return kExitDrive;
    }
  } else if (!CheckDrive(options.driveDir, error)) {
    std::fprintf(stderr, "mr417-board: %s\n", error.c_str());
    return kExitDrive;
  }

  if (options.loaderMode == LoaderMode::kAuto) {
    // Settled once for the whole run: a loader update during it changes the
    // file the next power-on starts, not where the loader runs.
    options.loaderMode = DriveHoldsLoaderFile(options.driveDir) ? LoaderMode::kImage : LoaderMode::kNative;
  }

  SerialEndpoints lines;
  int exitCode = 0;
  if (!OpenLine(options.com1, "com1", &lines[0], &exitCode)) return exitCode;
  if (!OpenLine(options.com2, "com2", &lines[1], &exitCode)) return exitCode;

  if (options.countWrites) board::ArmDriveWritePoints(options.writePoints);

  // Opened here, as the lines are, so that every power-on accepts on the same socket.
  std::optional<board::gdb::Listener> debugger;
  if (!options.gdb.empty()) {
    debugger.emplace(options.gdb, error);
    if (debugger->Fd() < 0) {
      std::fprintf(stderr, "mr417-board: --gdb %s: %s\n", options.gdb.c_str(), error.c_str());
      return kExitUsage;
    }
    options.gdbListener = &*debugger;
    std::fprintf(stderr, "mr417-board: gdb: %s, from each hand-over to the firmware on%s\n",
                 debugger->Address().c_str(), options.gdbWait ? " (the processor waits for a client)" : "");
  }

  board::PowerCycleResult result;
  bool replugFailed = false;  // a pty line's adapter could not be made again
  {
    const RawTerminal terminal;
    std::function<bool()> between;
    if (AnyLineUnplugs(lines)) {
      between = [&] {
        const bool replugged = ReplugBetweenPowerOns(lines, options.timeScale);
        replugFailed = !replugged && !board::PowerCyclesStopped();
        return replugged;
      };
    }
    result = board::RunPowerCycles(
        options.boots, [&](int index) { RunPowerOn(options, lines, index); }, between);
  }
  if (result.stopSignal != 0) {
    std::fprintf(stderr, "mr417-board: %s, the board is switched off\n", strsignal(result.stopSignal));
    // Take the pty link and socket files away, then end by the signal, so
    // that whoever started the program sees how it ended.
    for (auto& line : lines) line.reset();
    std::signal(result.stopSignal, SIG_DFL);
    std::raise(result.stopSignal);
  }
  std::fprintf(stderr, "mr417-board: %d power-on%s, the last ended: %s\n", result.powerOns,
               result.powerOns == 1 ? "" : "s", board::PowerEndName(result.lastEnd));
  return replugFailed ? kExitSerial : ExitCodeFor(result.lastEnd);
}
