// One session on an open line: the board's console text to the screen, the
// technician's keys (or a script's) to the board, until the technician quits,
// the script ends, the line closes or a stop signal arrives. One thread,
// one poll() over the line, the keyboard and the signal pipe.
#pragma once

#include <string>
#include <vector>

#include "host/key_input.h"
#include "host/script.h"

namespace host {

class SessionLog;

struct LoopSettings {
  int lineFd = -1;
  int keyboardFd = -1;  // -1: no technician (scripted session)
  int screenFd = 1;     // board text
  int statusFd = 2;     // the tool's own messages and the trace
  int stopFd = -1;      // readable when a stop signal arrived; -1: none
  EnterKey enter = EnterKey::kCrLf;
  bool trace = false;
  bool quiet = false;       // board text not shown (it still reaches the log and the script)
  bool scripted = false;    // run `script`, then end
  std::vector<ScriptStep> script;
  SessionLog* log = nullptr;
};

enum class Outcome {
  kQuit,          // the technician quit
  kScriptDone,    // every step passed
  kScriptFailed,  // a wait timed out
  kLineClosed,    // the board or the line went away
  kStopSignal,    // SIGTERM, SIGHUP, ...
};

struct LoopResult {
  Outcome outcome;
  std::string message;  // how it ended: the error line when something went wrong
  int signal = 0;       // with kStopSignal
};

[[nodiscard]] LoopResult RunSessionLoop(const LoopSettings& settings);

}  // namespace host
