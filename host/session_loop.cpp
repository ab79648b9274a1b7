#include "host/session_loop.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "host/host_session.h"
#include "host/line.h"
#include "host/packet_trace.h"
#include "host/session_log.h"

namespace host {
namespace {

constexpr std::size_t kReadChunk = 4096;

class Loop {
 public:
  explicit Loop(const LoopSettings& settings)
      : settings_(settings),
        keys_(settings.enter),
        runner_(settings.script),
        session_([this](const std::uint8_t* bytes, std::size_t length) {
                   return WriteAllFd(settings_.lineFd, bytes, length);
                 },
                 Listener()),
        trace_(settings.trace) {}

  LoopResult Run();

 private:
  HostSession::Listener Listener();
  void Status(const std::string& text);
  void Show(std::string_view text);
  bool SendKeys(std::string_view keys);
  // Reads what the line has: false once it closed.
  bool ReadLine();
  // Reads the keyboard: false when the technician quit.
  bool ReadKeyboard();
  [[nodiscard]] int PollTimeoutMs() const;

  const LoopSettings& settings_;
  KeyInput keys_;
  ScriptRunner runner_;
  HostSession session_;
  bool trace_;
  bool keyboardOpen_ = true;
  bool atLineStart_ = true;  // of what the screen shows, so our messages start on a line of their own
};

HostSession::Listener Loop::Listener() {
  HostSession::Listener listener;
  listener.console = [this](std::string_view text) {
    if (settings_.log != nullptr) settings_.log->Board(text);
    runner_.OnConsole(text);
    if (!settings_.quiet) Show(text);
  };
  listener.greeted = [this](std::int32_t sessionId) {
    const std::string text = "board greeted, session " + std::to_string(sessionId) + ": answered";
    if (settings_.log != nullptr) settings_.log->Event("HELLO " + std::to_string(sessionId));
    Status(text);
  };
  listener.goodbye = [this] {
    if (settings_.log != nullptr) settings_.log->Event("GOODBYE");
    runner_.OnGoodbye();
    Status("board said GOODBYE: it leaves the terminal and boots");
  };
  listener.requested = [this](RequestKind, std::string_view name) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    if (settings_.log != nullptr) settings_.log->Event("file request " + quoted);
    Status("board asks for file " + quoted + "; this tool serves no files");
  };
  listener.trace = [this](std::string_view line) {
    if (trace_) Status("trace " + std::string(line));
  };
  return listener;
}

void Loop::Status(const std::string& text) {
  std::string line = atLineStart_ ? "" : "\n";
  line += "*** " + text + "\n";
  atLineStart_ = true;
  WriteAllFd(settings_.statusFd, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
}

void Loop::Show(std::string_view text) {
  if (text.empty()) return;
  WriteAllFd(settings_.screenFd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  atLineStart_ = text.back() == '\n';
}

bool Loop::SendKeys(std::string_view keys) {
  if (keys.empty()) return true;
  if (settings_.log != nullptr) settings_.log->Keys(keys);
  return session_.SendKeys(keys);
}

bool Loop::ReadLine() {
  std::uint8_t chunk[kReadChunk];
  const ssize_t got = read(settings_.lineFd, chunk, sizeof chunk);
  if (got > 0) {
    session_.FeedLine(chunk, static_cast<std::size_t>(got));
    return true;
  }
  return got < 0 && (errno == EAGAIN || errno == EINTR);
}

bool Loop::ReadKeyboard() {
  char chunk[kReadChunk];
  const ssize_t got = read(settings_.keyboardFd, chunk, sizeof chunk);
  if (got <= 0) {
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) keyboardOpen_ = false;
    return true;
  }
  const KeyInput::Typed typed = keys_.Feed(std::string_view(chunk, static_cast<std::size_t>(got)));
  SendKeys(typed.keys);
  for (const KeyInput::Command command : typed.commands) {
    switch (command) {
      case KeyInput::Command::kQuit:
        return false;
      case KeyInput::Command::kHelp:
        Status(KeyInput::HelpText());
        break;
      case KeyInput::Command::kToggleTrace:
        trace_ = !trace_;
        Status(trace_ ? "trace on" : "trace off");
        break;
    }
  }
  return true;
}

int Loop::PollTimeoutMs() const {
  const auto deadline = runner_.Deadline();
  if (!settings_.scripted || !deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - ScriptRunner::Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

LoopResult Loop::Run() {
  for (;;) {
    if (settings_.scripted) {
      const std::string keys = runner_.Advance(ScriptRunner::Clock::now());
      if (!SendKeys(keys)) return {Outcome::kLineClosed, "the line refused the keys"};
      if (runner_.Status() == ScriptRunner::State::kDone) return {Outcome::kScriptDone, "script passed"};
      if (runner_.Status() == ScriptRunner::State::kTimedOut) {
        return {Outcome::kScriptFailed, "timed out waiting for " + runner_.FailedWait()};
      }
    }
    pollfd watched[3];
    int count = 0;
    watched[count++] = {settings_.lineFd, POLLIN, 0};
    const int stopAt = settings_.stopFd >= 0 ? count : -1;
    if (stopAt >= 0) watched[count++] = {settings_.stopFd, POLLIN, 0};
    const int keyboardAt = settings_.keyboardFd >= 0 && keyboardOpen_ ? count : -1;
    if (keyboardAt >= 0) watched[count++] = {settings_.keyboardFd, POLLIN, 0};

    if (poll(watched, static_cast<nfds_t>(count), PollTimeoutMs()) < 0) {
      if (errno == EINTR) continue;
      return {Outcome::kLineClosed, std::string("poll: ") + std::strerror(errno)};
    }
    if (stopAt >= 0 && (watched[stopAt].revents & POLLIN) != 0) {
      unsigned char number = 0;
      const int signal = read(settings_.stopFd, &number, 1) == 1 ? number : 0;
      return {Outcome::kStopSignal, "stopped by signal " + std::to_string(signal), signal};
    }
    if (watched[0].revents != 0 && !ReadLine()) return {Outcome::kLineClosed, "the line closed"};
    if (keyboardAt >= 0 && watched[keyboardAt].revents != 0 && !ReadKeyboard()) {
      return {Outcome::kQuit, "quit"};
    }
  }
}

}  // namespace

LoopResult RunSessionLoop(const LoopSettings& settings) {
  Loop loop(settings);
  return loop.Run();
}

}  // namespace host
