// The power-cut drill. For each scenario it runs the scenario once on a copy
// of its drive to list the write points of drive C:, then, for every point
// and both kinds of cut, runs it again on a fresh copy cut at that point,
// judges the drive, powers the board on with nobody at it and judges the
// boot. Prints per scenario how many points held; exits 1 when any failed.
//
// Usage: power_cut_drill BOARD HOST IMAGE-TOOL WORK-DIR
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/drill/drill_checks.h"
#include "tests/link/real_time_peer.h"
#include "tests/sanitized_build.h"

namespace fs = std::filesystem;

namespace {

// Board time runs faster than host time, so the loader's pauses and the
// line's pace shrink; the checks do not depend on it. A board the host tool
// talks to runs only as fast as the tool, on host time, keeps up with
// (tests/link/real_time_peer.h): its greeting, its ESC window and its read
// limit, against the tool's own wait for an answer before it sends again.
// A board with nobody at it waits for no one, and runs fast; sanitized builds
// move bytes several times slower, so theirs less fast.
const std::string kWithToolScale = std::to_string(kRealTimePeerScale);
constexpr const char* kAloneScale = kSanitizedBuild ? "5" : "20";
// Host-time limits of one run; far beyond what a run takes, even for the
// loader on the board's processor beside busy processes (minutes where an
// idle machine takes seconds).
constexpr char kRunLimitSeconds[] = "600";
constexpr char kBoardRunsOnSeconds[] = "60";

constexpr char kBannerOldOne[] = "Old firmware of slot 1";
constexpr char kBannerOldTwo[] = "Old firmware of slot 2";
constexpr char kBannerNew[] = "New firmware";
constexpr char kOldLoaderSize[] = "4096";
constexpr char kNewLoaderSize[] = "6144";
constexpr std::size_t kConfigSize = 300;
constexpr unsigned char kOldMasterCode = 3;
constexpr char kNewMasterCode[] = "7";
constexpr std::uint64_t kTearSeed = 417;

// Where the loader runs. Most drives hold test loader files, which only the
// loader's update command reads: the loader runs natively. The loader update
// on the board's processor replaces one built loader by another, and the
// board starts whichever C:\Loader.exe it finds.
constexpr char kNativeLoader[] = " --loader native";
constexpr char kImageLoader[] = " --loader image";

constexpr char kBootConfig[] = "LOADER.CFG";
constexpr char kLoaderFile[] = "Loader.exe";
constexpr char kNetConfig[] = "config.dat";
constexpr char kOldBootConfig[] =
    "FW1=C:\\RiZezu1.bin\r\nFW2=C:\\RiZezu2.bin\r\nBOOTHISTORY=3\r\nLASTBOOT=1\r\n";

struct Tools {
  std::string board;
  std::string host;
  std::string image;
  fs::path work;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void FreshCopy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

struct Scenario {
  std::string name;
  fs::path startDrive;
  // The shell command of one run on `drive`, the board's extra options appended.
  std::function<std::string(const fs::path& drive, const std::string& boardExtra, const fs::path& log)> command;
  // config.dat between the scenario's commands, from the final bytes.
  std::function<std::vector<std::string>(const std::string& finalConfig)> configBetween;
  const char* loaderMode = kNativeLoader;
};

std::string BoardArgs(const fs::path& drive, const char* mode, const std::string& scale, const std::string& extra) {
  return " --drive " + Quote(drive.string()) + mode + " --time-scale " + scale + " --boots 1 " + extra;
}

std::string HostCommand(const Tools& tools, const std::string& steps, const fs::path& drive, const std::string& extra,
                        const fs::path& log, const char* mode = kNativeLoader) {
  return std::string("timeout ") + kRunLimitSeconds + " " + Quote(tools.host) + " --quiet --spawn-board --board-program " +
         Quote(tools.board) + " " + steps + " --" + BoardArgs(drive, mode, kWithToolScale, extra) + " </dev/null >" +
         Quote(log.string()) + " 2>&1";
}

struct Figures {
  int points = 0;
  int heldBefore = 0;
  int heldTorn = 0;
};

std::string CountedLines(const fs::path& path) {
  const auto text = drill::ReadFile(path);
  int lines = 0;
  if (text) {
    for (const char c : *text) lines += c == '\n';
  }
  return std::to_string(lines);
}

// The board powered on with nobody at it: no line, no keys.
std::string Recover(const Tools& tools, const fs::path& drive, const fs::path& dir, const char* mode) {
  const fs::path screen = dir / "recovery-screen.txt";
  const fs::path events = dir / "recovery-events.txt";
  fs::remove(events);
  const int code = Run(std::string("timeout ") + kRunLimitSeconds + " " + Quote(tools.board) + " --drive " +
                       Quote(drive.string()) + mode + " --time-scale " + kAloneScale + " --boots 2 --events " +
                       Quote(events.string()) + " </dev/null >" + Quote(screen.string()) + " 2>/dev/null");
  const std::string eventText = drill::ReadFile(events).value_or("");
  // A board that starts no loader says so itself; the firmware banners below
  // would only say that nothing ran.
  if (mode == kImageLoader && eventText.find("\"event\":\"loader-start\"") == std::string::npos) {
    return "the board started no loader (" + screen.string() + ")";
  }
  return drill::JudgeRecovery(drill::ReadFile(screen).value_or(""), eventText, code,
                              {kBannerOldOne, kBannerOldTwo, kBannerNew});
}

Figures Drill(const Tools& tools, const Scenario& scenario, fs::path* finalDrive, bool* allHeld) {
  const fs::path dir = tools.work / scenario.name;
  fs::create_directories(dir);
  const fs::path uncut = dir / "uncut";
  const fs::path list = dir / "writes.txt";
  // A run that failed on the way would list too few points: the drill fails.
  FreshCopy(scenario.startDrive, uncut);
  if (Run(scenario.command(uncut, "--list-writes " + Quote(list.string()), dir / "uncut.log")) != 0) {
    *allHeld = false;
    std::printf("  %s: the uncut run failed (%s)\n", scenario.name.c_str(), (dir / "uncut.log").c_str());
  }
  *finalDrive = uncut;

  Figures figures;
  figures.points = std::stoi(CountedLines(list));
  auto state = [](const fs::path& drive, const char* name) { return drill::ReadFile(drive / name).value_or(""); };
  std::vector<drill::Guarded> guarded = {
      {kBootConfig, {state(scenario.startDrive, kBootConfig), state(uncut, kBootConfig)}, true},
      {kLoaderFile, {state(scenario.startDrive, kLoaderFile), state(uncut, kLoaderFile)}, false},
      {kNetConfig, {state(scenario.startDrive, kNetConfig), state(uncut, kNetConfig)}, false},
  };
  if (scenario.configBetween) {
    for (const std::string& between : scenario.configBetween(state(uncut, kNetConfig))) guarded[2].states.push_back(between);
  }

  for (int point = 1; point <= figures.points; ++point) {
    for (const bool torn : {false, true}) {
      const fs::path drive = dir / "cut";
      const fs::path events = dir / "cut-events.txt";
      const std::string cut = std::to_string(point) + (torn ? ",torn" : ",before") + ",seed=" +
                              std::to_string(kTearSeed);
      // The uncut run passed this point, so this one must reach it too: a run
      // that went wrong before it is a failure of the drill, with its log kept.
      FreshCopy(scenario.startDrive, drive);
      fs::remove(events);
      const fs::path log = dir / ("cut-" + std::to_string(point) + (torn ? "-torn" : "-before") + ".log");
      Run(scenario.command(drive, "--power-cut " + cut + " --events " + Quote(events.string()), log));
      const bool wasCut = drill::ReadFile(events).value_or("").find("\"event\":\"power-cut\"") != std::string::npos;
      std::string verdict = wasCut ? drill::JudgeDrive(drive, guarded, /*allowElsewhere=*/true)
                                   : "the power was never cut at this point (" + log.string() + ")";
      if (verdict.empty()) verdict = Recover(tools, drive, dir, scenario.loaderMode);
      if (verdict.empty()) {
        // The start has finished any replacement: the names hold whole files again.
        // The boot itself writes a new record, so only the files it leaves alone are held to a state.
        verdict = drill::JudgeDrive(drive, {guarded[1], guarded[2]}, /*allowElsewhere=*/false);
      }
      if (verdict.empty() && !drill::ReadFile(drive / kBootConfig)) verdict = "LOADER.CFG is missing after the start";
      if (verdict.empty()) {
        ++(torn ? figures.heldTorn : figures.heldBefore);
      } else {
        *allHeld = false;
        std::printf("  %s: cut at point %d (%s): %s\n", scenario.name.c_str(), point, torn ? "torn" : "before",
                    verdict.c_str());
      }
    }
  }
  fs::remove_all(dir / "cut");
  return figures;
}

void MakeStartDrive(const Tools& tools, const fs::path& drive, const fs::path& served) {
  fs::remove_all(drive);
  fs::create_directories(drive);
  fs::remove_all(served);
  fs::create_directories(served);
  const std::string image = Quote(tools.image);
  Run(image + " make-test-firmware --banner " + Quote(std::string(kBannerOldOne) + "\r\n") + " " +
      Quote((drive / "RiZezu1.bin").string()) + " >/dev/null");
  Run(image + " make-test-firmware --banner " + Quote(std::string(kBannerOldTwo) + "\r\n") + " " +
      Quote((drive / "RiZezu2.bin").string()) + " >/dev/null");
  Run(image + " make-test-loader --size " + kOldLoaderSize + " " + Quote((drive / kLoaderFile).string()) + " >/dev/null");
  Run(image + " make-test-firmware --banner " + Quote(std::string(kBannerNew) + "\r\n") + " " +
      Quote((served / "NEW.BIN").string()) + " >/dev/null");
  Run(image + " make-test-loader --size " + kNewLoaderSize + " " + Quote((served / "LOADER.NEW").string()) +
      " >/dev/null");
  WriteText(drive / kBootConfig, kOldBootConfig);
  std::string config(kConfigSize, '\0');
  for (std::size_t i = 0; i < config.size(); ++i) config[i] = static_cast<char>(i * 13 + 1);
  config[0] = static_cast<char>(kOldMasterCode);
  WriteText(drive / kNetConfig, config);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: %s BOARD HOST IMAGE-TOOL WORK-DIR [LOADER-IMAGE SECOND-LOADER-IMAGE]\n", argv[0]);
    return 2;
  }
  const Tools tools{argv[1], argv[2], argv[3], argv[4]};
  const fs::path start = tools.work / "start-drive";
  const fs::path served = tools.work / "served";
  MakeStartDrive(tools, start, served);

  const std::string newFirmware = Quote((served / "NEW.BIN").string());
  const std::string newLoader = Quote((served / "LOADER.NEW").string());
  std::vector<Scenario> scenarios;
  scenarios.push_back({"firmware-update", start,
                       [&](const fs::path& d, const std::string& extra, const fs::path& log) {
                         return HostCommand(tools,
                                            std::string("--board-runs-on ") + kBoardRunsOnSeconds +
                                                " --update-firmware " + newFirmware + " --boot",
                                            d, extra, log);
                       },
                       nullptr});
  // Its start drive is the firmware update's outcome, known once that one ran.
  scenarios.push_back({"boot-after-update", {},
                       [&](const fs::path& d, const std::string& extra, const fs::path& log) {
                         return std::string("timeout ") + kRunLimitSeconds + " " + Quote(tools.board) +
                                BoardArgs(d, kNativeLoader, kAloneScale, extra) + " </dev/null >" + Quote(log.string()) + " 2>&1";
                       },
                       nullptr});
  scenarios.push_back({"loader-update", start,
                       [&](const fs::path& d, const std::string& extra, const fs::path& log) {
                         return HostCommand(tools, "--update-loader " + newLoader, d, extra, log);
                       },
                       nullptr});
  if (argc == 7) {
    // Two builds of the loader for the board's processor: the first on the
    // drive, the second sent as the new loader.
    const fs::path imageStart = tools.work / "loader-image-start";
    FreshCopy(start, imageStart);
    fs::copy_file(argv[5], imageStart / kLoaderFile, fs::copy_options::overwrite_existing);
    fs::copy_file(argv[6], served / "LOADER.IMG", fs::copy_options::overwrite_existing);
    const std::string imageLoader = Quote((served / "LOADER.IMG").string());
    Scenario scenario{"loader-update-on-the-processor", imageStart,
                      [&tools, imageLoader](const fs::path& d, const std::string& extra, const fs::path& log) {
                        return HostCommand(tools, "--update-loader " + imageLoader, d, extra, log, kImageLoader);
                      },
                      nullptr};
    scenario.loaderMode = kImageLoader;
    scenarios.push_back(scenario);
  }
  scenarios.push_back(
      {"network-settings-and-master-code", start,
       [&](const fs::path& d, const std::string& extra, const fs::path& log) {
         const std::string steps = std::string("--timeout 60 --expect 'Starting loader...' --send '\\e' --expect 'Choose ?' ") +
                                   "--send 1 --expect 'Ip addr' --send '10.0.0.9\\n255.255.255.0\\n10.0.0.1\\n10.0.0.2\\n' " +
                                   "--expect '(Yes/No/Cancel)' --send y --expect 'Choose ?' --send 3 " +
                                   "--expect 'Enter Master Code=' --send '" + kNewMasterCode + "\\n' " +
                                   "--expect 'Master code was changed'";
         return HostCommand(tools, steps, d, extra, log);
       },
       // The addresses stored, the master code not yet.
       [](const std::string& finalConfig) {
         std::string between = finalConfig;
         if (!between.empty()) between[0] = static_cast<char>(kOldMasterCode);
         return std::vector<std::string>{between};
       }});

  bool allHeld = true;
  std::vector<std::pair<std::string, Figures>> results;
  fs::path previousFinal;
  for (Scenario& scenario : scenarios) {
    if (scenario.startDrive.empty()) {
      scenario.startDrive = tools.work / (scenario.name + "-start");
      FreshCopy(previousFinal, scenario.startDrive);
    }
    fs::path finalDrive;
    const Figures figures = Drill(tools, scenario, &finalDrive, &allHeld);
    previousFinal = finalDrive;
    if (figures.points == 0) {
      allHeld = false;
      std::printf("  %s: the uncut run made no write point\n", scenario.name.c_str());
    }
    results.emplace_back(scenario.name, figures);
  }
  std::printf("power-cut drill: scenario, write points, held when cut before, held when torn\n");
  for (const auto& [name, f] : results) {
    std::printf("  %-34s %3d points  before %3d/%d  torn %3d/%d\n", name.c_str(), f.points, f.heldBefore, f.points,
                f.heldTorn, f.points);
  }
  return allHeld ? 0 : 1;
}
