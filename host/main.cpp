// mr417-host: the technician's terminal on the board's serial line.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "host/key_input.h"
#include "host/os/line.h"
#include "host/os/port_list.h"
#include "host/os/port_lock.h"
#include "host/os/streams.h"
#include "host/os/terminal.h"
#include "host/script.h"
#include "host/served_folder.h"
#include "host/session_log.h"
#include "host/session_loop.h"
#include "host/update_plan.h"

namespace {

// Exit codes.
constexpr int kExitOk = 0;              // the technician quit, the script passed, or the update succeeded
// Also given when the log file cannot be opened, and for --reconnect on a line that cannot come
// back.
constexpr int kExitUsage = 2;           // bad command line or script
constexpr int kExitNoLine = 3;          // the line could not be opened, or the board not started
// Doubles as the code for an update verdict that has no row in kVerdictExits.
constexpr int kExitWaitFailed = 4;      // a wait timed out
constexpr int kExitLineClosed = 5;      // the board or the line went away
constexpr int kExitNoBoard = 6;         // update: no greeting within the time-out
constexpr int kExitRefused = 7;         // update: the tool could not serve the file
// Also the code for a failed file when the update reached no verdict of its own.
constexpr int kExitTransferFailed = 8;  // update: the transfer failed
constexpr int kExitCrcError = 9;        // update: the loader found a CRC error
constexpr int kExitInvalidImage = 10;   // update: the loader refused the image
constexpr int kExitInstallFailed = 11;  // update: the loader could not store it
constexpr int kExitOutcomeUnknown = 12; // update: all sent, then no verdict could come
// SIGINT, signal 2, gives 130 and SIGTERM, signal 15, gives 143, as a shell reports them.
constexpr int kExitSignalBase = 128;    // + the signal that stopped the tool

struct VerdictExit {
  host::UpdateVerdict verdict;
  int code;
};
// UpdateExit searches this table by verdict. A new verdict needs a row here, or the tool ends with
// kExitWaitFailed, and a line in kExitCodes below.
constexpr VerdictExit kVerdictExits[] = {
    {host::UpdateVerdict::kUpdated, kExitOk},
    {host::UpdateVerdict::kNoBoard, kExitNoBoard},
    {host::UpdateVerdict::kWaitTimedOut, kExitWaitFailed},
    {host::UpdateVerdict::kRefused, kExitRefused},
    {host::UpdateVerdict::kTransferFailed, kExitTransferFailed},
    {host::UpdateVerdict::kCrcError, kExitCrcError},
    {host::UpdateVerdict::kInvalidImage, kExitInvalidImage},
    {host::UpdateVerdict::kInstallFailed, kExitInstallFailed},
    {host::UpdateVerdict::kOutcomeUnknown, kExitOutcomeUnknown},
};

// A board that closed the line is usually ending: its own status is worth
// this long a wait before it is stopped.
constexpr auto kBoardOwnEnd = std::chrono::seconds(1);

// The help text; the lines it names are this system's own.
std::string Description() {
  const std::string example = host::kExampleLine;
  // The leading std::string makes each + below join strings; neighbouring literals are merged
  // before that.
  return std::string(
    "The technician's terminal for the MR417-K boot loader.\n"
    "\n"
    "It answers the loader's greeting on the serial line, so the loader uses this\n"
    "terminal as its console: the loader's text appears here and your keys go to\n"
    "it (press ESC in the first two seconds for the maintenance menu). Enter sends\n"
    "LF, which ends a line for the loader; Backspace sends BS, its rubout.\n"
    "\n") + host::kLineHelp + "\n"
    "While connected: Ctrl-A h help, Ctrl-A q quit, Ctrl-A t trace on/off,\n"
    "Ctrl-A Ctrl-A sends Ctrl-A. The files the loader asks for (menu item 2 and\n"
    "their information texts) are sent from the --serve folder.\n"
    "\n"
    "Scripted use (no keyboard): --expect, --send, --goodbye and --timeout are\n"
    "steps run in the order given; --script FILE adds a file's steps at its place:\n"
    "  mr417-host " + example + " --expect 'Starting loader' --send '\\e' --expect 'Choose ?' \\\n"
    "             --send 'x' --goodbye\n"
    "Script file lines: 'expect TEXT', 'send KEYS', 'goodbye', 'timeout SECONDS',\n"
    "'# comment'. Escapes in TEXT and KEYS: \\e ESC, \\r, \\n, \\t, \\b, \\\\, \\\", \\xHH.\n"
    "\n"
    "One-command update: the tool waits for the loader's greeting, opens the menu,\n"
    "chooses the update, types the file's name and sends the file and its\n"
    "information text from the file's folder (or --serve), then reports the\n"
    "loader's verdict:\n"
    "  mr417-host " + example + " --update-firmware images/RiZezu.bin --boot\n"
    "While it updates, the tool serves that one file and its information text\n"
    "(NAME.nfo beside it, or a text it makes) and nothing else of the folder:\n"
    "whatever else the board asks for is refused, and the refusal is shown.\n";
}

// The numbers are written out by hand, so a change to a kExit constant must be repeated here.
constexpr const char* kExitCodes =
    "Exit codes: 0 quit, script passed or update done; 2 bad usage; 3 line not\n"
    "opened; 4 a wait timed out; 5 line closed; 128+N stopped by signal N.\n"
    "Update only: 6 no board (no greeting within the time-out), 7 the file could\n"
    "not be served, 8 transfer failed (or the menu came back without a verdict),\n"
    "9 the loader found a CRC error, 10 invalid image, 11 the loader could not\n"
    "store the image, 12 outcome unknown: the whole image was sent, then the\n"
    "line fell silent (or the board restarted) before the loader's verdict; the\n"
    "board holds the new image or the old one. Reconnect and open the menu: key 4\n"
    "shows the firmware that will start.";

// Filled in three steps: main takes the board's arguments and --timestamp out of argv, CLI11
// writes the plain options straight into these fields, and CollectSteps adds the steps. Run then
// works from the result.
struct Options {
  std::string line;
  bool spawnBoard = false;
  std::string boardProgram;
  std::string boardScreen;
  double boardRunsOn = 0;  // seconds a spawned board may run on after a passed script
  std::vector<std::string> boardArgs;
  std::string logPath;
  bool trace = false;
  bool quiet = false;
  std::string timestamp;  // empty: none; "session" or "wall"
  std::string enter = "lf";
  std::string lockDir = host::kDefaultLockDir;
  std::vector<host::ScriptStep> steps;
  // Set by each of the five step options, --timeout included, even when no step comes of it.
  bool scripted = false;
  // Read for an update alone; a script step carries the time-out that was in force when it was
  // added.
  double waitSeconds = host::kDefaultStepTimeoutSeconds;  // the last --timeout
  std::string serveDir;  // empty: the current folder, or an update file's folder
  std::string updateFirmware;
  std::string updateLoader;
  bool boot = false;
  // --reconnect / --no-reconnect; unset: on for a terminal session on a device.
  std::optional<bool> reconnect;
};

void Error(const std::string& text) { std::fprintf(stderr, "mr417-host: %s\n", text.c_str()); }

// The steps of --expect/--send/--goodbye/--timeout/--script in command-line order.
bool CollectSteps(const CLI::App& app, Options& options, std::string* error) {
  // parse_order names an option once for each time it was given, while results() holds all its
  // values together. For --expect A --send B --expect C the counters pick expect 0, send 0 and
  // expect 1, which restores the order A, B, C.
  std::map<const CLI::Option*, std::size_t> used;  // results taken per option
  // Holds from one step to the next: with --expect A --timeout 30 --expect B, A waits for the
  // default time and B for 30 seconds.
  double timeout = host::kDefaultStepTimeoutSeconds;
  for (const CLI::Option* option : app.parse_order()) {
    const std::string name = option->get_name();
    // Other options are already stored in their fields by CLI11 and have no place in the order of
    // steps.
    if (name != "--expect" && name != "--send" && name != "--goodbye" && name != "--timeout" &&
        name != "--script") {
      continue;
    }
    options.scripted = true;
    const std::string value = option->results().at(used[option]++);
    if (name == "--timeout") {
      std::istringstream in(value);
      // Reads straight into the running time-out, so a good value applies to the steps after it
      // and leaves earlier ones as they were.
      if (!(in >> timeout) || timeout <= 0) {
        *error = "--timeout needs a positive number of seconds, not '" + value + "'";
        return false;
      }
      options.waitSeconds = timeout;
    } else if (name == "--goodbye") {
      options.steps.push_back({host::ScriptStep::Kind::kGoodbye, "", timeout});
    } else if (name == "--script") {
      std::ifstream in(value);
      if (!in) {
        *error = "cannot read script " + value;
        return false;
      }
      std::stringstream text;
      text << in.rdbuf();
      std::string problem;
      // The steps are appended at the script's place among the others. The time-out goes in by
      // address, so the file starts with the one in force and a change made there carries over to
      // the options after it.
      if (!host::ParseScript(text.str(), options.steps, &timeout, &problem)) {
        *error = value + ": " + problem;
        return false;
      }
    } else {
      std::string problem;
      std::optional<std::string> text = host::Unescape(value, &problem);
      // Refuses both a bad escape, reported with Unescape's reason, and a text that comes out
      // empty.
      if (!text || text->empty()) {
        *error = name + " '" + value + "': " + (text ? "empty text" : problem);
        return false;
      }
      const auto kind = name == "--expect" ? host::ScriptStep::Kind::kExpect : host::ScriptStep::Kind::kSend;
      options.steps.push_back({kind, std::move(*text), timeout});
    }
  }
  return true;
}

// --serve, else the folder of the file to update, else the current folder.
std::filesystem::path ServedPath(const Options& options) {
  if (!options.serveDir.empty()) return options.serveDir;
  const std::filesystem::path file(!options.updateFirmware.empty() ? options.updateFirmware : options.updateLoader);
  // images/a.bin gives images. A bare a.bin has no parent and gives the current folder, and so
  // does the empty path left when no update was asked for.
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// What --update-firmware / --update-loader asks for, checked before the
// board is touched; *code is set when it cannot be done.
std::optional<host::UpdateRequest> UpdateFromOptions(const Options& options, int* code) {
  // main lets the two update options exclude each other and Run calls this with one of them set,
  // so not firmware means loader.
  const bool firmware = !options.updateFirmware.empty();
  const std::filesystem::path file(firmware ? options.updateFirmware : options.updateLoader);
  host::UpdateRequest request;
  request.target = firmware ? host::UpdateTarget::kFirmware : host::UpdateTarget::kLoader;
  // Only the last part of the path is kept: images/a.bin becomes a.bin. Run passes this same name
  // to ServeOnly, so the name requested and the name served cannot drift apart.
  request.typedName = file.filename().string();
  request.waitSeconds = options.waitSeconds;
  request.boot = options.boot;
  // With --serve the file is looked up by name in that folder, whatever folder the update option
  // named.
  const host::ServedFolder folder(ServedPath(options));
  std::string why;
  if (!host::CheckUpdateFile(folder, request, &why)) {
    Error("cannot serve " + file.string() + ": " + why);
    *code = kExitRefused;
    return std::nullopt;
  }
  return request;
}

// Turns the end of an update into a message on stderr and an exit code. Returns -1 when
// JudgeUpdate finds no verdict, and Run then goes by the loop's outcome as it does for other
// sessions.
int UpdateExit(const host::UpdatePlan& plan, const host::UpdateRequest& request, const host::LoopResult& result) {
  host::UpdateVerdict verdict{};
  if (!host::JudgeUpdate(plan, result, &verdict)) return -1;
  const std::string text = host::DescribeVerdict(verdict, request.target);
  if (verdict == host::UpdateVerdict::kUpdated) {
    std::fprintf(stderr, "*** %s\n", text.c_str());
  } else {
    // When the steps ran to their end the verdict says it all; after any other outcome the loop's
    // message tells why it stopped.
    const bool detail = result.outcome != host::Outcome::kScriptDone;
    Error(text + (detail ? " (" + result.message + ")" : ""));
  }
  for (const VerdictExit& exit : kVerdictExits) {
    if (exit.verdict == verdict) return exit.code;
  }
  return kExitWaitFailed;
}

// Works from the checks that need no board to those that do: first the update file, then the log,
// then the line. Once the session loop returns, the board is ended before the exit code is chosen,
// and that code comes from a late stop signal first, then from the update's verdict, then from the
// loop's outcome.
int Run(Options& options) {
  host::InstallSignalHandlers();
  std::string error;
  const bool updating = !options.updateFirmware.empty() || !options.updateLoader.empty();
  std::optional<host::UpdateRequest> update;
  host::UpdatePlan plan;
  if (updating) {
    int code = kExitOk;
    update = UpdateFromOptions(options, &code);
    if (!update) return code;
    // Without an update the plan stays empty, and the settings below take the steps from the
    // command line instead.
    plan = host::PlanUpdate(*update);
  }
  host::ServedFolder served(ServedPath(options));
  // A board asks for names of its own choosing: an update serves its one file.
  if (update) served.ServeOnly(update->typedName);

  host::SessionLog log;
  // Opened before the line, so a log path that does not work ends the run before the board is
  // touched.
  if (!options.logPath.empty() && !log.Open(options.logPath, &error)) {
    Error(error);
    return kExitUsage;
  }
  // Held in a pointer because the comeback below may close it and put a new one in its place; it
  // can be null after the session.
  std::unique_ptr<host::Line> line =
      options.spawnBoard
          ? host::Line::SpawnBoard(options.boardProgram.empty() ? host::DefaultBoardProgram() : options.boardProgram,
                                   options.boardArgs, options.boardScreen, &error)
          : host::Line::Open(options.line, options.lockDir, &error);
  if (!line) {
    Error(error);
    return kExitNoLine;
  }
  // Reached only with the line open, so the lock file of a port that could not be opened is not
  // registered here. A spawned board has no port to lock.
  if (!options.spawnBoard) host::RegisterCrashCleanupFile(host::LockFilePath(options.line, options.lockDir));

  // An update counts as scripted: it reads no keys, leaves the terminal as it is, and reconnects
  // only when told to.
  const bool scripted = options.scripted || updating;
  host::LoopSettings settings;
  settings.lineFd = line->Fd();
  std::string noComeback;
  // Found out even when reconnecting is not asked for, since the default depends on it; noComeback
  // receives the reason for the message below.
  const bool mayComeBack = !options.spawnBoard && host::Line::MayComeBack(options.line, &noComeback);
  // With neither option given, only a terminal session on a line that may come back reconnects.
  // --no-reconnect gives false at once, while --reconnect gets inside on any line and is refused
  // there if the line cannot come back.
  if (options.reconnect.value_or(!scripted && mayComeBack)) {
    if (!mayComeBack) {
      Error("--reconnect: " + (options.spawnBoard ? "a spawned board's line cannot come back" : noComeback));
      return kExitUsage;
    }
    // Both functions work on Run's own line by reference, which is sound because the loop runs
    // inside Run. The first closes the old line, which also releases its lock; the second makes
    // one attempt to open it again and returns the new descriptor, or -1 if there is none yet.
    settings.comeback = host::LineComeback{
        options.line, [&line] { line.reset(); },
        [&line, &options](std::string* why) {
          // A device that is still absent gives -1 with *why left alone; a device that is present
          // but fails to open gives -1 from the line below, with Open's reason.
          if (!host::Line::DevicePresent(options.line)) return -1;
          line = host::Line::Open(options.line, options.lockDir, why);
          return line ? line->Fd() : -1;
        }};
  }
  settings.stopFd = host::StopSignalFd();
  settings.trace = options.trace;
  settings.quiet = options.quiet;
  if (!options.timestamp.empty()) {
    // main has let through nothing but session and wall, so whatever is not wall means the session
    // clock.
    settings.screenStamps = options.timestamp == "wall" ? host::StampClock::kWall : host::StampClock::kSession;
  }
  settings.scripted = scripted;
  settings.script = updating ? plan.steps : options.steps;
  settings.log = log.IsOpen() ? &log : nullptr;
  settings.folder = &served;
  settings.endOnFileFailure = updating;
  settings.sender.adaptToLosses = true;  // a technician's cable may be noisy
  // The information text may hold the very words the loader uses for its verdict, and an echo of
  // it must not satisfy the update's waits.
  settings.hideInfoEcho = updating;
  // Set for an update alone, as the plan has a verdict step to name only then.
  if (updating) settings.verdictStep = plan.verdictStep;
  // An update is watched by a person as often as by a program: the progress
  // line only where it can be rewritten in place.
  settings.progress = !options.quiet && (updating ? host::os::IsTerminal(settings.statusFd) : !scripted);
  settings.enter = options.enter == "crlf" ? host::EnterKey::kCrLf
                   : options.enter == "cr"   ? host::EnterKey::kCr
                                             : host::EnterKey::kLf;
  // A scripted run leaves keyboardFd at its default, so stdin is not handed to the loop.
  if (!scripted) settings.keyboardFd = host::os::kStdin;
  if (settings.log != nullptr) settings.log->Event("line " + line->Description());

  host::LoopResult result;
  {
    // Raw only while the session runs; the destructor restores it on every return.
    host::RawTerminal terminal(scripted ? -1 : host::os::kStdin);
    // Printed for a terminal session alone, so the stderr of a script or an update does not start
    // with this banner.
    if (!scripted) {
      std::fprintf(stderr, "*** mr417-host on %s, serving %s. Ctrl-A h: help, Ctrl-A q: quit\n",
                   line->Description().c_str(), served.Folder().string().c_str());
    }
    result = host::RunSessionLoop(settings);
  }
  // Nothing here may wait on the board: it is ended first, in bounded time.
  // A passed script may leave the board to finish what it started (the boot
  // after --boot); every other end stops it at once.
  const auto runsOn = std::chrono::milliseconds(static_cast<long long>(options.boardRunsOn * 1000));
  // A line that went away and has not come back is already closed.
  const std::string boardEnd =
      !line ? std::string()
            : line->EndBoard(result.outcome == host::Outcome::kLineClosed  ? kBoardOwnEnd
                             : result.outcome == host::Outcome::kScriptDone ? runsOn
                                                                            : std::chrono::milliseconds(0));
  // Logged ahead of the returns below, so the record gets its closing line whichever exit code
  // follows.
  if (settings.log != nullptr) settings.log->Event(result.message);
  // A stop signal that came while the session was being ended still decides
  // how the tool ended, as the help promises.
  if (const int late = host::TakeStopSignal(); late != 0 && result.outcome != host::Outcome::kStopSignal) {
    return kExitSignalBase + late;
  }
  if (update) {
    // A negative code means no verdict, and the switch below decides.
    if (const int code = UpdateExit(plan, *update, result); code >= 0) return code;
  }
  switch (result.outcome) {
    case host::Outcome::kQuit:
    case host::Outcome::kScriptDone:
      return kExitOk;
    case host::Outcome::kScriptFailed:
      Error(result.message);
      return kExitWaitFailed;
    case host::Outcome::kFileRefused:
    case host::Outcome::kFileFailed:
      Error(result.message);
      // An update normally returns before this point; the two outcomes share a message but keep
      // separate codes, so a caller can tell a file not served from one that broke off.
      return result.outcome == host::Outcome::kFileRefused ? kExitRefused : kExitTransferFailed;
    case host::Outcome::kFileUnknown:
      Error(result.message);
      return kExitOutcomeUnknown;
    case host::Outcome::kLineClosed:
      // Adds how a spawned board ended when that is known, since it often explains why the line
      // closed.
      Error(result.message + (boardEnd.empty() ? "" : "; the board " + boardEnd));
      return kExitLineClosed;
    case host::Outcome::kStopSignal:
      return kExitSignalBase + result.signal;
  }
  return kExitOk;
}

}  // namespace

// Reads the command line in stages that depend on their order: the board's arguments are cut off,
// --timestamp is taken out, CLI11 parses what is left, and CollectSteps rebuilds the order of the
// steps. The checks on combinations need all of that and come last before Run.
int main(int argc, char** argv) {
  // Everything after "--" belongs to the spawned board.
  Options options;
  int ownCount = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      // For mr417-host --spawn-board -- --x 1 this is 2, and the board gets --x and 1. The search
      // ends at the first --, so a second one is passed to the board as an argument.
      ownCount = i;
      options.boardArgs.assign(argv + i + 1, argv + argc);
      break;
    }
  }

  // --timestamp takes its value only after "=": a following word is the LINE.
  std::vector<char*> own(argv, argv + ownCount);
  // Begins after the program's name. erase returns the element that follows the removed one, so
  // the iterator moves on by itself only for arguments that stay.
  for (auto it = own.begin() + 1; it != own.end();) {
    const std::string arg = *it;
    // Matches the bare word or the word with = at the start of the argument; a longer name such as
    // --timestamps is left for CLI11 to refuse.
    if (arg != "--timestamp" && arg.rfind("--timestamp=", 0) != 0) {
      ++it;
      continue;
    }
    // --timestamp=wall gives wall. --timestamp= gives an empty value, which is refused below, so
    // empty keeps meaning that no stamps were asked for.
    options.timestamp = arg == "--timestamp" ? "session" : arg.substr(arg.find('=') + 1);
    if (options.timestamp != "session" && options.timestamp != "wall") {
      Error("--timestamp=" + options.timestamp + ": give --timestamp or --timestamp=wall");
      return kExitUsage;
    }
    it = own.erase(it);
  }

  CLI::App app{Description(), "mr417-host"};
  app.footer(kExitCodes);
  app.add_option("LINE", options.line, "serial device, pseudo-terminal, unix:PATH or tcp:HOST:PORT")
      ->type_name("");
  app.add_flag("--spawn-board", options.spawnBoard,
               "start the simulated board (mr417-board) on a socket pair; its arguments follow --");
  app.add_option("--board-program", options.boardProgram,
                 "the board program (default: mr417-board beside this tool, else on the PATH)")
      ->type_name("PATH");
  app.add_option("--board-runs-on", options.boardRunsOn,
                 "after a passed script or update, let the spawned board run on until it ends by itself, "
                 "at most SECONDS (default 0: it is stopped at once)")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--board-screen", options.boardScreen,
                 "file for the spawned board's own screen; '-' shares this terminal (default: discarded)")
      ->type_name("FILE");
  app.add_option("--log", options.logPath, "append a time-stamped record of the session to FILE")
      ->type_name("FILE");
  app.add_flag("--trace", options.trace, "print every frame sent and received, with its fields");
  app.add_option("--enter", options.enter,
                 "what the Enter key sends: lf (default; the loader ends a line at LF), crlf or cr")
      ->type_name("MODE")
      ->check(CLI::IsMember({"crlf", "lf", "cr"}));
  if (*host::kDefaultLockDir != '\0') {
    app.add_option("--lock-dir", options.lockDir, "where serial lock files live")->capture_default_str()->type_name("DIR");
  }
  // The step options share this vector because CLI11 needs somewhere to store their values. It is
  // not read: CollectSteps takes the values from the options themselves, where the order can be
  // recovered.
  std::vector<std::string> unused;
  // One word for each --expect, without extra arguments, keeps a LINE that follows from being
  // taken as a second text. TakeAll keeps the values of an option given several times.
  app.add_option("--expect", unused, "step: wait until the board printed TEXT")->type_name("TEXT")->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--send", unused, "step: send KEYS to the board")->type_name("KEYS")->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // A number rather than a bool, so the flag may be repeated; each time it is given becomes one
  // step in CollectSteps.
  std::int64_t goodbyes = 0;
  app.add_flag("--goodbye", goodbyes, "step: wait for the board's GOODBYE");
  app.add_option("--timeout", unused, "time-out in seconds of the waits after it (default 10)")
      ->type_name("SECONDS")->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--script", unused, "steps from a script file")->type_name("FILE")->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--quiet", options.quiet, "do not show the board's text (scripted use)");
  bool timestampShown = false;  // taken from the arguments above; here for --help
  app.add_flag("--timestamp", timestampShown,
               "begin each line of the board's text with the time since the session began "
               "(seconds.milliseconds); --timestamp=wall: with the time of day. The --log file "
               "always has the time of day");
  app.add_option("--serve", options.serveDir,
                 "the folder whose files the loader may ask for (default: the current folder;\n"
                 "with an update, the file's own folder, and only that file and its information)")
      ->type_name("DIR");
  CLI::Option* firmware =
      app.add_option("--update-firmware", options.updateFirmware,
                     "update the board's firmware with FILE from the menu, then exit with the verdict")
          ->type_name("FILE");
  CLI::Option* loader = app.add_option("--update-loader", options.updateLoader,
                                       "replace the loader itself with FILE (its hidden menu item)")
                            ->type_name("FILE");
  // Giving both makes the parse fail, which ends in kExitUsage; UpdateFromOptions relies on that.
  firmware->excludes(loader);
  app.add_flag("--boot", options.boot, "after a good update, leave the menu (X) so the board boots");
  bool reconnect = false;
  bool noReconnect = false;
  CLI::Option* reconnectOption =
      app.add_flag("--reconnect", reconnect,
                   "when the serial device goes away (an adapter unplugged, a board's reset cutting its "
                   "power), wait for it to come back under the same name, open it again and answer the "
                   "loader's next greeting. On by default in the terminal; scripts and updates end with "
                   "exit code 5 when the line is lost unless this is given");
  app.add_flag("--no-reconnect", noReconnect, "end the terminal session when the serial device goes away")
      ->excludes(reconnectOption);
  bool listPorts = false;
  app.add_flag("--list", listPorts,
               "list the serial ports present: the name to give, what each is, and whether "
               "another program holds it");
  try {
    app.parse(static_cast<int>(own.size()), own.data());
  } catch (const CLI::ParseError& e) {
    // --help also arrives here as a ParseError. app.exit prints the help or the error and returns
    // 0 for help; CLI11's own error codes are folded into kExitUsage, as they would clash with the
    // codes above.
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  std::string error;
  if (!CollectSteps(app, options, &error)) {
    Error(error);
    return kExitUsage;
  }
  // With --no-reconnect alone, reconnect is still false, which is the value wanted. Both together
  // were refused by the parse, and with neither the option stays unset so that Run picks the
  // default.
  if (reconnect || noReconnect) options.reconnect = reconnect;
  // Comes before the check for a LINE, since listing the ports needs none.
  if (listPorts) {
    std::fputs(host::DescribeSerialPorts(host::ListSerialPorts()).c_str(), stdout);
    return kExitOk;
  }
  // True when both are given and when neither is: exactly one of them must name the line.
  if (options.spawnBoard == !options.line.empty()) {
    Error("give either LINE or --spawn-board (see --help)");
    return kExitUsage;
  }
  const bool updating = !options.updateFirmware.empty() || !options.updateLoader.empty();
  if (options.boot && !updating) {
    Error("--boot goes with --update-firmware or --update-loader");
    return kExitUsage;
  }
  // Looks at the steps rather than at scripted, so --timeout, which adds no step, may go with an
  // update and sets how long its waits last.
  if (updating && !options.steps.empty()) {
    Error("an update runs its own steps: --expect, --send, --goodbye and --script do not go with it");
    return kExitUsage;
  }
  if (!options.spawnBoard && !options.boardArgs.empty()) {
    Error("arguments after -- are for --spawn-board");
    return kExitUsage;
  }
  return Run(options);
}
