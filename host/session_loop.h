// One session on an open line: the board's console text to the screen, the
// technician's keys (or a script's) to the board, the board's file and
// information requests answered from the served folder, until the technician
// quits, the script ends, the line closes or a stop signal arrives. One
// thread, one wait (os/streams.h) over the line, the keyboard and the stop signals; nothing
// in it blocks, so a quit or a stop signal is honoured at once, also while a
// file goes out.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/file_sender.h"
#include "host/key_input.h"
#include "host/screen_stamps.h"
#include "host/script.h"

namespace host {

class SessionLog;
class ServedFolder;

// A device line that may vanish and come back (an adapter powered by the
// board disappears at each of its resets). When such a line ends or fails,
// the session says so, goes on with the keyboard, the script's clock and the
// stop signals, and looks for the device every kLookIntervalMs until it opens.
struct LineComeback {
  static constexpr int kLookIntervalMs = 50;
  std::string device;                             // named on the status line
  std::function<void()> release;                  // closes the lost line and frees its lock
  std::function<int(std::string* error)> reopen;  // the line's new stream, or -1 while it is away
};

struct LoopSettings {
  int lineFd = -1;
  std::optional<LineComeback> comeback;  // none: a lost line ends the session
  int keyboardFd = -1;  // -1: no technician (scripted session)
  int screenFd = 1;     // board text
  int statusFd = 2;     // the tool's own messages and the trace
  int stopFd = -1;      // readable when a stop signal arrived; -1: none
  EnterKey enter = EnterKey::kLf;
  bool trace = false;
  bool quiet = false;       // board text not shown (it still reaches the log and the script)
  bool scripted = false;    // run `script`, then end
  bool progress = false;    // a progress line, rewritten in place, while a file goes out
  std::optional<StampClock> screenStamps;  // each line of board text begins with the time
  std::vector<ScriptStep> script;
  SessionLog* log = nullptr;
  const ServedFolder* folder = nullptr;  // what the board may ask for; null: every request is refused
  FileSender::Settings sender;
  // A requested file (not an information text) that is refused or fails ends
  // the session: an update then has nothing left to wait for.
  bool endOnFileFailure = false;
  // The script's waits do not see the information text that the loader shows
  // after a firmware update (it could read like a verdict).
  bool hideInfoEcho = false;
  // The script step that waits for the loader's answer to the file it asks
  // for: it sees only board text printed once every byte of that file has
  // left the host, never the loader's echo of what was typed before.
  std::size_t verdictStep = ScriptRunner::kNoStep;
};

enum class Outcome {
  kQuit,          // the technician quit
  kScriptDone,    // every step passed, or a one-of wait ended the script
  kScriptFailed,  // a wait timed out
  kLineClosed,    // the board or the line went away
  kStopSignal,    // SIGTERM, SIGHUP, ...
  kFileRefused,   // with endOnFileFailure: the tool could not serve the file
  kFileFailed,    // with endOnFileFailure: sending the file failed
  // With endOnFileFailure: the whole file left the host, then the line fell
  // silent or the board restarted before the board's answer.
  kFileUnknown,
};

struct LoopResult {
  Outcome outcome;
  std::string message;  // how it ended: the error line when something went wrong
  int signal = 0;       // with kStopSignal
  std::size_t failedStep = 0;       // with kScriptFailed: the step that timed out
  std::vector<std::string> chosen{};  // what the script's one-of waits saw, in order
  bool fileSent = false;  // every byte of the file the board last asked for left the host
};

[[nodiscard]] LoopResult RunSessionLoop(const LoopSettings& settings);

}  // namespace host
