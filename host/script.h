// Scripted sessions for automation: wait for a text from the board (with a
// time-out), send keys, wait for the board's GOODBYE. Steps come from the
// command line or from a small script file:
//
//   # comment                  blank lines and comments are skipped
//   timeout SECONDS            time-out of the waits that follow (default 10)
//   expect TEXT                wait until the board has printed TEXT
//   send KEYS                  send KEYS to the board
//   goodbye                    wait until the board says GOODBYE
//
// TEXT and KEYS are the rest of the line after one blank; surrounding double
// quotes are removed. Both take escapes: \e ESC, \r, \n, \t, \b backspace,
// \\, \", \xHH any byte.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ScriptStep {
  enum class Kind { kExpect, kSend, kGoodbye, kExpectOneOf };
  Kind kind;
  std::string text;  // escapes resolved
  double timeoutSeconds = 0;
  // kExpectOneOf: the texts waited for; whichever the board prints first is
  // recorded. Only the first `goingOn` of them let the script go on: any
  // other ends it there, as passed (the caller judges what came).
  std::vector<std::string> choices{};
  std::size_t goingOn = 0;
};

inline constexpr double kDefaultStepTimeoutSeconds = 10;

// The text with its escapes resolved, or nullopt with *error set.
[[nodiscard]] std::optional<std::string> Unescape(std::string_view text, std::string* error);

// Appends the steps of a script file's text; false with *error ("line 3: ...").
// *timeoutSeconds carries the time-out in force in and out.
bool ParseScript(std::string_view source, std::vector<ScriptStep>& steps, double* timeoutSeconds,
                 std::string* error);

// Walks the steps against what the board sends.
class ScriptRunner {
 public:
  using Clock = std::chrono::steady_clock;
  enum class State { kRunning, kDone, kTimedOut };
  // The step index of a wait that ended the script early: none.
  static constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);

  explicit ScriptRunner(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}

  void OnConsole(std::string_view text);
  void OnGoodbye() { ++goodbyes_; }

  // Goes through every step that can complete now; returns the keys of the
  // send steps passed, in order, for the caller to send.
  std::string Advance(Clock::time_point now);

  [[nodiscard]] State Status() const { return state_; }
  // When the current wait runs out; nullopt when nothing waits.
  [[nodiscard]] std::optional<Clock::time_point> Deadline() const;
  // The wait that ran out, for the error message.
  [[nodiscard]] std::string FailedWait() const;
  // The step being worked on (the one that timed out, once it did).
  [[nodiscard]] std::size_t CurrentStep() const { return next_; }
  // What each kExpectOneOf step passed so far saw, in step order.
  [[nodiscard]] const std::vector<std::string>& Chosen() const { return chosen_; }

 private:
  // Whether the current wait step is satisfied; consumes what it matched.
  bool Satisfied(const ScriptStep& step);
  [[nodiscard]] static bool GoesOn(const ScriptStep& step, const std::string& chosen);

  static constexpr std::size_t kSeenLimit = 1 << 20;
  static constexpr std::size_t kSeenKept = 1 << 16;

  std::vector<ScriptStep> steps_;
  std::size_t next_ = 0;
  std::optional<Clock::time_point> waitStarted_;
  std::string seen_;  // board text not yet matched
  std::vector<std::string> chosen_;
  int goodbyes_ = 0;
  State state_ = State::kRunning;
};

}  // namespace host
