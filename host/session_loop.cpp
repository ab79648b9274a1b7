#include "host/session_loop.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "host/host_session.h"
#include "host/info_echo_filter.h"
#include "host/os/line.h"
#include "host/line_output.h"
#include "host/os/streams.h"
#include "host/packet_trace.h"
#include "host/request_server.h"
#include "host/session_log.h"
#include "host/transfer_watch.h"
#include "link/packets.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 4096;
// How long what is still queued for the line may take to go out once the
// session ends by itself (keys of a last send step, a refusal's CLOSE).
constexpr auto kDrainLimit = std::chrono::seconds(5);

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now);
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

class Loop {
 public:
  explicit Loop(const LoopSettings& settings)
      : settings_(settings),
        keys_(settings.enter),
        runner_(settings.script),
        session_([this](const std::uint8_t* bytes, std::size_t length) { return Queue(bytes, length); },
                 Listener()),
        server_(settings.folder, settings.sender, ServerHooks()),
        trace_(settings.trace),
        lineFd_(settings.lineFd) {
    if (settings.screenStamps) stamps_.emplace(*settings.screenStamps, std::chrono::steady_clock::now());
  }

  LoopResult Run();
  [[nodiscard]] bool FileSent() const { return watch_.AllSent(); }

 private:
  HostSession::Listener Listener();
  RequestServer::Hooks ServerHooks();
  bool Queue(const std::uint8_t* bytes, std::size_t length);
  bool SendTransferPacket(const std::vector<std::uint8_t>& packet);
  // Writes what the line takes now and tells the transfer which of its
  // blocks have left; false when the line failed.
  bool WriteLine();
  void Status(const std::string& text);
  void Show(std::string_view text);
  void ShowProgress(const TransferFigures& figures);
  void OnTransferEnded(const RequestServer::Ending& ending);
  void EndProgressLine();
  // A greeting after the first: the board started again.
  void BoardRestarted();
  // The wait for the loader's answer still holds board text back: what came
  // before the whole file went out cannot be the answer to it.
  [[nodiscard]] bool VerdictHeldBack() const;
  bool SendKeys(std::string_view keys);
  // Reads what the line has: false once it closed.
  bool ReadLine();
  // The line ended or failed: whether the session goes on waiting for it.
  bool LineLost();
  // While the line is away: opens it when it is back.
  void LookForLine(Clock::time_point now);
  // Reads the keyboard: false when the technician quit.
  bool ReadKeyboard();
  [[nodiscard]] int PollTimeoutMs(Clock::time_point now) const;
  // The end of a session that ended by itself: what is queued still goes
  // out, within kDrainLimit, unless a stop signal comes first.
  LoopResult Drained(LoopResult result);
  [[nodiscard]] std::optional<int> StopSignal(const os::Watch& watched) const;

  const LoopSettings& settings_;
  KeyInput keys_;
  ScriptRunner runner_;
  LineOutput output_;
  std::optional<LineOutput::BlockTag> nextTag_;  // of the frame the session encodes next
  HostSession session_;
  RequestServer server_;
  InfoEchoFilter echo_;
  TransferWatch watch_;
  std::optional<ScreenStamps> stamps_;
  bool nextIsGreetingAnswer_ = false;  // of the frame the session encodes next
  bool overflowReported_ = false;      // since the queue was last empty
  bool trace_;
  bool keyboardOpen_ = true;
  bool atLineStart_ = true;  // of what the screen shows, so our messages start on a line of their own
  bool progressShown_ = false;
  std::size_t progressWidth_ = 0;
  std::optional<LoopResult> ended_;  // set by a callback, acted on by Run
  int lineFd_;                        // -1 while a line that comes back is away
  Clock::time_point nextLook_{};      // while away: when to look for the device again
  std::string lastLookError_;         // said once, not at every look
};

HostSession::Listener Loop::Listener() {
  HostSession::Listener listener;
  listener.console = [this](std::string_view text) {
    if (settings_.log != nullptr) settings_.log->Board(text);
    // Text held back from the verdict's wait is never the answer: the script never sees it.
    if (!VerdictHeldBack()) {
      if (settings_.hideInfoEcho) {
        runner_.OnConsole(echo_.Filter(text, server_.LastInfoText()));
      } else {
        runner_.OnConsole(text);
      }
    }
    if (!settings_.quiet) Show(text);
  };
  listener.greeted = [this](std::int32_t sessionId) {
    const std::string text = "board greeted, session " + std::to_string(sessionId) + ": answered";
    if (settings_.log != nullptr) settings_.log->Event("HELLO " + std::to_string(sessionId));
    Status(text);
    if (session_.Greetings() > 1) BoardRestarted();
  };
  listener.goodbye = [this] {
    if (settings_.log != nullptr) settings_.log->Event("GOODBYE");
    runner_.OnGoodbye();
    Status("board said GOODBYE: it leaves the terminal and boots");
  };
  listener.requested = [this](RequestKind kind, std::string_view name) {
    if (settings_.log != nullptr) {
      settings_.log->Event(std::string(kind == RequestKind::kFile ? "file" : "information") + " request \"" +
                           EscapeText(reinterpret_cast<const std::uint8_t*>(name.data()),
                                      static_cast<int>(name.size())) +
                           "\"");
    }
    // The loader asks for one thing at a time: blocks of a transfer it gave
    // up would only hold the new one back.
    output_.DropUnsentBlocks();
    watch_.Requested(kind);
    server_.OnRequest(kind, name, Clock::now());
  };
  listener.cancelled = [this](RequestKind kind) {
    watch_.Cancelled(kind);
    server_.OnCancel(kind, Clock::now());
    // Blocks not yet on their way would only keep the line busy.
    output_.DropUnsentBlocks();
  };
  listener.connectionPacket = [this](const std::uint8_t* packet, int length) {
    watch_.Received(packet, length);
    return server_.OnPacket(packet, length, Clock::now());
  };
  listener.sending = [this](const std::uint8_t* packet, int length) {
    nextIsGreetingAnswer_ = length > 0 && packet[0] == packet::HELLO_REPLY;
  };
  listener.trace = [this](std::string_view line) {
    if (trace_) Status("trace " + std::string(line));
  };
  return listener;
}

RequestServer::Hooks Loop::ServerHooks() {
  RequestServer::Hooks hooks;
  hooks.send = [this](const std::vector<std::uint8_t>& packet) { return SendTransferPacket(packet); };
  hooks.nextSequence = [this] { return session_.NextSequence(); };
  hooks.status = [this](const std::string& line) {
    if (settings_.log != nullptr) settings_.log->Event(line);
    Status(line);
  };
  hooks.progress = [this](const TransferFigures& figures) { ShowProgress(figures); };
  hooks.ended = [this](const RequestServer::Ending& ending) { OnTransferEnded(ending); };
  hooks.waitingInHost = [this](std::int32_t connection, std::int32_t dataSeq) {
    return output_.HoldsUnsent({connection, dataSeq});
  };
  return hooks;
}

bool Loop::Queue(const std::uint8_t* bytes, std::size_t length) {
  const bool queued =
      nextIsGreetingAnswer_ ? output_.PushGreetingAnswer(bytes, length) : output_.Push(bytes, length, nextTag_);
  nextTag_.reset();
  nextIsGreetingAnswer_ = false;
  if (!queued && !overflowReported_) {
    overflowReported_ = true;
    Status("the board does not read the line: " + std::to_string(output_.Bytes()) +
           " bytes wait to go out; what more is sent is dropped until it reads");
  }
  return queued;
}

bool Loop::WriteLine() {
  const bool ok = output_.WriteSome(lineFd_);
  const Clock::time_point now = Clock::now();
  for (const LineOutput::BlockTag& tag : output_.TakeWrittenBlocks()) server_.BlockLeft(tag.connection, tag.dataSeq, now);
  return ok;
}

bool Loop::SendTransferPacket(const std::vector<std::uint8_t>& packet) {
  namespace data = packet::data;
  watch_.Sent(packet);
  if (packet.size() >= static_cast<std::size_t>(data::kHeaderLength) && packet[0] == packet::DATA) {
    const LineOutput::BlockTag tag{packet::GetLe32(packet.data() + data::kConnectionId),
                                   packet::GetLe32(packet.data() + data::kDataSeq)};
    // A resend whose first copy still waits here would only add to the wait.
    if (output_.HoldsUnsent(tag)) return true;
    nextTag_ = tag;
  }
  return session_.SendPacket(packet);
}

void Loop::Status(const std::string& text) {
  progressShown_ = false;
  std::string line = atLineStart_ ? "" : "\n";
  line += "*** " + text + "\n";
  atLineStart_ = true;
  WriteAllFd(settings_.statusFd, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
}

void Loop::Show(std::string_view text) {
  if (text.empty()) return;
  EndProgressLine();
  const std::string stamped = stamps_ ? stamps_->Apply(text) : std::string(text);
  WriteAllFd(settings_.screenFd, reinterpret_cast<const std::uint8_t*>(stamped.data()), stamped.size());
  atLineStart_ = text.back() == '\n';
}

void Loop::EndProgressLine() {
  if (!progressShown_) return;
  progressShown_ = false;
  atLineStart_ = true;
  WriteAllFd(settings_.statusFd, reinterpret_cast<const std::uint8_t*>("\n"), 1);
}

void Loop::ShowProgress(const TransferFigures& figures) {
  if (!settings_.progress) return;
  const std::string line = ProgressLine(figures);
  std::string out = progressShown_ ? "\r" : (atLineStart_ ? "" : "\n");
  out += line;
  // A shorter line must cover the longer one before it.
  if (progressShown_ && line.size() < progressWidth_) out.append(progressWidth_ - line.size(), ' ');
  progressWidth_ = line.size();
  progressShown_ = true;
  atLineStart_ = false;
  WriteAllFd(settings_.statusFd, reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
}

void Loop::OnTransferEnded(const RequestServer::Ending& ending) {
  std::string text;
  if (ending.ok) {
    text = SummaryLine(ending.shownName, ending.figures);
  } else if (!ending.refused) {
    text = "sending " + ending.shownName + " failed: " + ending.message;
  }
  if (!text.empty()) {
    if (settings_.log != nullptr) settings_.log->Event(text);
    if (progressShown_) {
      // The summary takes the progress line's place.
      std::string out = "\r*** " + text;
      if (text.size() + 4 < progressWidth_) out.append(progressWidth_ - text.size() - 4, ' ');
      out += '\n';
      progressShown_ = false;
      atLineStart_ = true;
      WriteAllFd(settings_.statusFd, reinterpret_cast<const std::uint8_t*>(out.data()), out.size());
    } else {
      Status(text);
    }
  }
  if (!settings_.endOnFileFailure || ending.kind != RequestKind::kFile || ending.ok || ended_) return;
  if (ending.refused) {
    ended_ = LoopResult{Outcome::kFileRefused, "cannot serve " + ending.shownName + ": " + ending.message};
  } else if (!watch_.AllSent()) {
    // Bytes that never left cannot be on the board.
    ended_ = LoopResult{Outcome::kFileFailed, "sending failed: " + ending.shownName + ": " + ending.message};
  } else if (watch_.BoardEnded()) {
    // The board ended its side holding all it was sent (its read limit may
    // have ended the transfer): what it says next is the verdict.
    Status("the board ended the transfer after the whole file went out; its verdict decides");
  } else {
    ended_ = LoopResult{Outcome::kFileUnknown, "the whole of " + ending.shownName +
                                                   " went out, then the board fell silent: " + ending.message};
  }
}

void Loop::BoardRestarted() {
  // Only an update waits on the file; a technician's session goes on, and
  // the loader's next request replaces a transfer it abandoned.
  if (!settings_.endOnFileFailure || !watch_.FileRequested() || !runner_.Chosen().empty() || ended_) return;
  Status("the board started again before its verdict");
  // Nothing more goes to the old transfer: its connection number may be
  // the restarted loader's next one.
  output_.DropUnsentBlocks();
  ended_ = watch_.AllSent()
               ? LoopResult{Outcome::kFileUnknown, "the board started again after the whole file went out"}
               : LoopResult{Outcome::kFileFailed, "the board started again during the transfer"};
}

bool Loop::VerdictHeldBack() const {
  return settings_.verdictStep != ScriptRunner::kNoStep && runner_.CurrentStep() == settings_.verdictStep &&
         !watch_.AllSent();
}

bool Loop::SendKeys(std::string_view keys) {
  if (keys.empty()) return true;
  // As on a cable with nothing at its end: the board that comes back has not
  // greeted yet, and old keys must not meet its ESC window.
  if (lineFd_ < 0) return false;
  if (settings_.log != nullptr) settings_.log->Keys(keys);
  return session_.SendKeys(keys);
}

bool Loop::LineLost() {
  if (!settings_.comeback) return false;
  settings_.comeback->release();
  lineFd_ = -1;
  // Nothing queued can reach the board that comes back: it has started anew.
  output_.Clear();
  lastLookError_.clear();
  nextLook_ = Clock::now();
  const std::string text = "line lost: waiting for " + settings_.comeback->device + " to come back";
  if (settings_.log != nullptr) settings_.log->Event(text);
  Status(text);
  return true;
}

void Loop::LookForLine(Clock::time_point now) {
  if (now < nextLook_) return;
  nextLook_ = now + std::chrono::milliseconds(LineComeback::kLookIntervalMs);
  std::string error;
  const int fd = settings_.comeback->reopen(&error);
  if (fd < 0) {
    // A device that is there but cannot be opened (held by another program)
    // is worth a word, once; one that is simply absent (no error) is what we wait for.
    if (!error.empty() && error != lastLookError_) Status(error);
    lastLookError_ = error;
    return;
  }
  lineFd_ = fd;
  // What a transfer queued meanwhile was for the board before the reset.
  output_.Clear();
  session_.LineReplaced();
  if (settings_.log != nullptr) settings_.log->Event("line back");
  Status("line back");
}

bool Loop::ReadLine() {
  std::uint8_t chunk[kReadChunk];
  const long got = os::ReadSome(lineFd_, chunk, sizeof chunk);
  if (got > 0) {
    session_.FeedLine(chunk, static_cast<std::size_t>(got));
    return true;
  }
  return got == os::kWouldBlock;
}

bool Loop::ReadKeyboard() {
  char chunk[kReadChunk];
  const long got = os::ReadSome(settings_.keyboardFd, chunk, sizeof chunk);
  if (got <= 0) {
    if (got != os::kWouldBlock) keyboardOpen_ = false;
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

int Loop::PollTimeoutMs(Clock::time_point now) const {
  std::optional<Clock::time_point> wake = server_.NextDeadline();
  if (lineFd_ < 0 && (!wake || nextLook_ < *wake)) wake = nextLook_;
  if (settings_.scripted) {
    if (const auto deadline = runner_.Deadline(); deadline && (!wake || *deadline < *wake)) wake = deadline;
  }
  return wake ? MillisecondsUntil(*wake, now) : -1;
}

std::optional<int> Loop::StopSignal(const os::Watch& watched) const {
  if (!watched.readable) return std::nullopt;
  unsigned char number = 0;
  if (os::ReadSome(settings_.stopFd, &number, 1) != 1) return std::nullopt;
  return number;
}

LoopResult Loop::Drained(LoopResult result) {
  output_.DropUnsentBlocks();
  const auto deadline = Clock::now() + kDrainLimit;
  while (!output_.Empty() && lineFd_ >= 0) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    os::Watch watched[2];
    watched[0] = {.stream = lineFd_, .write = true};
    watched[1] = {.stream = settings_.stopFd, .read = true};
    const std::size_t count = settings_.stopFd >= 0 ? 2 : 1;
    if (!os::Wait(watched, count, MillisecondsUntil(deadline, now))) break;
    if (count == 2) {
      if (const auto signal = StopSignal(watched[1])) {
        return {Outcome::kStopSignal, "stopped by signal " + std::to_string(*signal), *signal};
      }
    }
    if (watched[0].writable && !WriteLine()) break;
  }
  result.chosen = runner_.Chosen();
  return result;
}

LoopResult Loop::Run() {
  for (;;) {
    if (ended_) return Drained(*ended_);
    if (settings_.scripted) {
      SendKeys(runner_.Advance(Clock::now()));
      if (runner_.Status() == ScriptRunner::State::kDone) return Drained({Outcome::kScriptDone, "script passed"});
      if (runner_.Status() == ScriptRunner::State::kTimedOut) {
        LoopResult failed{Outcome::kScriptFailed, "timed out waiting for " + runner_.FailedWait()};
        failed.failedStep = runner_.CurrentStep();
        return Drained(failed);
      }
    }
    os::Watch watched[3];
    std::size_t count = 0;
    const int lineAt = lineFd_ >= 0 ? static_cast<int>(count) : -1;
    if (lineAt >= 0) watched[count++] = {.stream = lineFd_, .read = true, .write = !output_.Empty()};
    const int stopAt = settings_.stopFd >= 0 ? static_cast<int>(count) : -1;
    if (stopAt >= 0) watched[count++] = {.stream = settings_.stopFd, .read = true};
    const int keyboardAt = settings_.keyboardFd >= 0 && keyboardOpen_ ? static_cast<int>(count) : -1;
    if (keyboardAt >= 0) watched[count++] = {.stream = settings_.keyboardFd, .read = true};

    if (!os::Wait(watched, count, PollTimeoutMs(Clock::now()))) {
      return {Outcome::kLineClosed, "poll: " + os::ErrorText()};
    }
    if (stopAt >= 0) {
      if (const auto signal = StopSignal(watched[stopAt])) {
        return {Outcome::kStopSignal, "stopped by signal " + std::to_string(*signal), *signal};
      }
    }
    if (lineAt >= 0 && watched[lineAt].readable && !ReadLine() && !LineLost()) {
      return {Outcome::kLineClosed, "the line closed"};
    }
    if (keyboardAt >= 0 && watched[keyboardAt].readable && !ReadKeyboard()) {
      return {Outcome::kQuit, "quit"};
    }
    // Answers that arrived are in before the sender looks at what timed out.
    if (const auto deadline = server_.NextDeadline(); deadline && *deadline <= Clock::now()) {
      server_.Tick(Clock::now());
    }
    if (lineFd_ >= 0 && !output_.Empty() && !WriteLine()) {
      const std::string why = os::ErrorText();
      if (!LineLost()) return {Outcome::kLineClosed, "writing to the line: " + why};
    }
    if (lineFd_ < 0) LookForLine(Clock::now());
    if (output_.Empty()) overflowReported_ = false;
  }
}

}  // namespace

LoopResult RunSessionLoop(const LoopSettings& settings) {
  Loop loop(settings);
  LoopResult result = loop.Run();
  result.fileSent = loop.FileSent();
  return result;
}

}  // namespace host
