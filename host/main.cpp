// mr417-host: the technician's terminal on the board's serial line.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "host/key_input.h"
#include "host/line.h"
#include "host/port_lock.h"
#include "host/script.h"
#include "host/session_log.h"
#include "host/session_loop.h"
#include "host/terminal.h"

namespace {

// Exit codes.
constexpr int kExitOk = 0;            // the technician quit, or the script passed
constexpr int kExitUsage = 2;         // bad command line or script
constexpr int kExitNoLine = 3;        // the line could not be opened, or the board not started
constexpr int kExitWaitFailed = 4;    // a script wait timed out
constexpr int kExitLineClosed = 5;    // the board or the line went away
constexpr int kExitSignalBase = 128;  // + the signal that stopped the tool

constexpr const char* kDescription =
    "The technician's terminal for the MR417-K boot loader.\n"
    "\n"
    "It answers the loader's greeting on the serial line, so the loader uses this\n"
    "terminal as its console: the loader's text appears here and your keys go to\n"
    "it (press ESC in the first two seconds for the maintenance menu).\n"
    "\n"
    "LINE is a serial device (/dev/ttyUSB0; set to 115200 8N1 and locked), a\n"
    "pseudo-terminal (/dev/pts/7), unix:PATH or tcp:HOST:PORT. With --spawn-board\n"
    "the tool starts the simulated board itself; arguments after -- go to it:\n"
    "  mr417-host --spawn-board -- --drive demo\n"
    "\n"
    "While connected: Ctrl-A h help, Ctrl-A q quit, Ctrl-A t trace on/off,\n"
    "Ctrl-A Ctrl-A sends Ctrl-A.\n"
    "\n"
    "Scripted use (no keyboard): --expect, --send, --goodbye and --timeout are\n"
    "steps run in the order given; --script FILE adds a file's steps at its place:\n"
    "  mr417-host /dev/ttyUSB0 --expect 'Starting loader' --send '\\e' --expect 'Choose ?' \\\n"
    "             --send 'x' --goodbye\n"
    "Script file lines: 'expect TEXT', 'send KEYS', 'goodbye', 'timeout SECONDS',\n"
    "'# comment'. Escapes in TEXT and KEYS: \\e ESC, \\r, \\n, \\t, \\b, \\\\, \\\", \\xHH.\n";

constexpr const char* kExitCodes =
    "Exit codes: 0 quit or script passed, 2 bad usage, 3 line not opened,\n"
    "4 script wait timed out, 5 line closed, 128+N stopped by signal N.";

struct Options {
  std::string line;
  bool spawnBoard = false;
  std::string boardProgram;
  std::string boardScreen;
  std::vector<std::string> boardArgs;
  std::string logPath;
  bool trace = false;
  bool quiet = false;
  std::string enter = "crlf";
  std::string lockDir = host::kDefaultLockDir;
  std::vector<host::ScriptStep> steps;
  bool scripted = false;
};

void Error(const std::string& text) { std::fprintf(stderr, "mr417-host: %s\n", text.c_str()); }

// The steps of --expect/--send/--goodbye/--timeout/--script in command-line order.
bool CollectSteps(const CLI::App& app, Options& options, std::string* error) {
  std::map<const CLI::Option*, std::size_t> used;  // results taken per option
  double timeout = host::kDefaultStepTimeoutSeconds;
  for (const CLI::Option* option : app.parse_order()) {
    const std::string name = option->get_name();
    if (name != "--expect" && name != "--send" && name != "--goodbye" && name != "--timeout" &&
        name != "--script") {
      continue;
    }
    options.scripted = true;
    const std::string value = option->results().at(used[option]++);
    if (name == "--timeout") {
      std::istringstream in(value);
      if (!(in >> timeout) || timeout <= 0) {
        *error = "--timeout needs a positive number of seconds, not '" + value + "'";
        return false;
      }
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
      if (!host::ParseScript(text.str(), options.steps, &timeout, &problem)) {
        *error = value + ": " + problem;
        return false;
      }
    } else {
      std::string problem;
      std::optional<std::string> text = host::Unescape(value, &problem);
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

int Run(Options& options) {
  host::InstallSignalHandlers();
  std::string error;
  host::SessionLog log;
  if (!options.logPath.empty() && !log.Open(options.logPath, &error)) {
    Error(error);
    return kExitUsage;
  }
  std::unique_ptr<host::Line> line =
      options.spawnBoard
          ? host::Line::SpawnBoard(options.boardProgram.empty() ? host::DefaultBoardProgram() : options.boardProgram,
                                   options.boardArgs, options.boardScreen, &error)
          : host::Line::Open(options.line, options.lockDir, &error);
  if (!line) {
    Error(error);
    return kExitNoLine;
  }
  if (!options.spawnBoard) host::RegisterCrashCleanupFile(host::LockFilePath(options.line, options.lockDir));

  host::LoopSettings settings;
  settings.lineFd = line->Fd();
  settings.stopFd = host::StopSignalFd();
  settings.trace = options.trace;
  settings.quiet = options.quiet;
  settings.scripted = options.scripted;
  settings.script = options.steps;
  settings.log = log.IsOpen() ? &log : nullptr;
  settings.enter = options.enter == "lf" ? host::EnterKey::kLf
                   : options.enter == "cr" ? host::EnterKey::kCr
                                           : host::EnterKey::kCrLf;
  if (!options.scripted) settings.keyboardFd = STDIN_FILENO;
  if (settings.log != nullptr) settings.log->Event("line " + line->Description());

  host::LoopResult result;
  {
    // Raw only while the session runs; the destructor restores it on every return.
    host::RawTerminal terminal(options.scripted ? -1 : STDIN_FILENO);
    if (!options.scripted) {
      std::fprintf(stderr, "*** mr417-host on %s. Ctrl-A h: help, Ctrl-A q: quit\n",
                   line->Description().c_str());
    }
    result = host::RunSessionLoop(settings);
  }
  if (settings.log != nullptr) settings.log->Event(result.message);
  const std::string boardEnd = line->BoardEnd();
  switch (result.outcome) {
    case host::Outcome::kQuit:
    case host::Outcome::kScriptDone:
      return kExitOk;
    case host::Outcome::kScriptFailed:
      Error(result.message);
      return kExitWaitFailed;
    case host::Outcome::kLineClosed:
      Error(result.message + (boardEnd.empty() ? "" : "; the board " + boardEnd));
      return kExitLineClosed;
    case host::Outcome::kStopSignal:
      return kExitSignalBase + result.signal;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything after "--" belongs to the spawned board.
  Options options;
  int ownCount = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      ownCount = i;
      options.boardArgs.assign(argv + i + 1, argv + argc);
      break;
    }
  }

  CLI::App app{kDescription, "mr417-host"};
  app.footer(kExitCodes);
  app.add_option("LINE", options.line, "serial device, pseudo-terminal, unix:PATH or tcp:HOST:PORT")
      ->type_name("");
  app.add_flag("--spawn-board", options.spawnBoard,
               "start the simulated board (mr417-board) on a socket pair; its arguments follow --");
  app.add_option("--board-program", options.boardProgram,
                 "the board program (default: mr417-board beside this tool, else on the PATH)")
      ->type_name("PATH");
  app.add_option("--board-screen", options.boardScreen,
                 "file for the spawned board's own screen; '-' shares this terminal (default: discarded)")
      ->type_name("FILE");
  app.add_option("--log", options.logPath, "append a time-stamped record of the session to FILE")
      ->type_name("FILE");
  app.add_flag("--trace", options.trace, "print every frame sent and received, with its fields");
  app.add_option("--enter", options.enter, "what the Enter key sends: crlf (default), lf or cr")
      ->type_name("MODE")
      ->check(CLI::IsMember({"crlf", "lf", "cr"}));
  app.add_option("--lock-dir", options.lockDir, "where serial lock files live")->capture_default_str()->type_name("DIR");
  std::vector<std::string> unused;
  app.add_option("--expect", unused, "step: wait until the board printed TEXT")->type_name("TEXT")->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--send", unused, "step: send KEYS to the board")->type_name("KEYS")->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  std::int64_t goodbyes = 0;
  app.add_flag("--goodbye", goodbyes, "step: wait for the board's GOODBYE");
  app.add_option("--timeout", unused, "time-out in seconds of the waits after it (default 10)")
      ->type_name("SECONDS")->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--script", unused, "steps from a script file")->type_name("FILE")->expected(1)->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--quiet", options.quiet, "do not show the board's text (scripted use)");
  try {
    app.parse(ownCount, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  std::string error;
  if (!CollectSteps(app, options, &error)) {
    Error(error);
    return kExitUsage;
  }
  if (options.spawnBoard == !options.line.empty()) {
    Error("give either LINE or --spawn-board (see --help)");
    return kExitUsage;
  }
  if (!options.spawnBoard && !options.boardArgs.empty()) {
    Error("arguments after -- are for --spawn-board");
    return kExitUsage;
  }
  return Run(options);
}
