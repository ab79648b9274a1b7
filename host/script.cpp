/*
 * Parses script text into steps and runs them against the board's output. OnConsole and OnGoodbye
 * only collect what came; Advance alone moves through the steps and changes the state. The caller
 * therefore calls Advance after new input and once Deadline has passed, and sends the keys it
 * returns. ParseScript makes expect, send and goodbye steps; kExpectOneOf steps have to be built
 * by the caller.
 */
#include "host/script.h"

#include <charconv>

#include "host/packet_trace.h"

namespace host {
namespace {

// Escape letter -> byte.
struct Escape {
  char letter;
  char byte;
};
constexpr Escape kEscapes[] = {
    {'e', 0x1B}, {'r', '\r'}, {'n', '\n'}, {'t', '\t'}, {'b', '\b'}, {'\\', '\\'}, {'"', '"'},
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Carriage returns count as blanks, so a script with CRLF line ends parses the same.
std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Takes off one pair of quotes at most; a single quote character alone stays as it is.
std::string_view Unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

std::optional<std::string> Unescape(std::string_view text, std::string* error) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) {
      *error = "a backslash ends the text";
      return std::nullopt;
    }
    const char letter = text[i];
    if (letter == 'x') {
      const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        *error = "\\x needs two hex digits";
        return std::nullopt;
      }
      // \x41 gives 4 * 16 + 1 = 65, the letter A. The index then skips both digits, and the loop's
      // own step passes the second.
      out += static_cast<char>(high * 16 + low);
      i += 2;
      continue;
    }
    bool known = false;
    for (const Escape& escape : kEscapes) {
      if (escape.letter == letter) {
        out += escape.byte;
        known = true;
      }
    }
    if (!known) {
      *error = std::string("unknown escape \\") + letter;
      return std::nullopt;
    }
  }
  return out;
}

// Each step copies the time-out in force at its line, so a later timeout line leaves earlier steps
// alone. On failure the steps of the lines before the bad one stay in steps. Blank and comment
// lines are counted too, so the number in an error matches the file.
bool ParseScript(std::string_view source, std::vector<ScriptStep>& steps, double* timeoutSeconds,
                 std::string* error) {
  int lineNumber = 0;
  while (!source.empty()) {
    const auto end = source.find('\n');
    const std::string_view raw = source.substr(0, end);
    source = end == std::string_view::npos ? std::string_view{} : source.substr(end + 1);
    ++lineNumber;
    const std::string_view line = Trim(raw);
    if (line.empty() || line.front() == '#') continue;

    const auto blank = line.find_first_of(" \t");
    const std::string_view word = line.substr(0, blank);
    // Trimmed before the quotes go, so quotes keep blanks at either end of a text. The escapes are
    // resolved later, so a quote written as \" is not taken for a surrounding one.
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view{} : Unquote(Trim(line.substr(blank)));
    const std::string where = "line " + std::to_string(lineNumber) + ": ";

    if (word == "timeout") {
      double seconds = 0;
      const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
      // The number must fill the whole rest: "5s" is refused, not read as 5.
      if (ec != std::errc() || ptr != rest.data() + rest.size() || seconds <= 0) {
        *error = where + "timeout needs a positive number of seconds";
        return false;
      }
      *timeoutSeconds = seconds;
    } else if (word == "goodbye") {
      steps.push_back({ScriptStep::Kind::kGoodbye, "", *timeoutSeconds});
    } else if (word == "expect" || word == "send") {
      std::string problem;
      std::optional<std::string> text = Unescape(rest, &problem);
      if (!text) {
        *error = where + problem;
        return false;
      }
      // An empty expect text would be found at position 0 and pass at once.
      if (text->empty()) {
        *error = where + std::string(word) + " needs a text";
        return false;
      }
      steps.push_back({word == "expect" ? ScriptStep::Kind::kExpect : ScriptStep::Kind::kSend,
                       std::move(*text), *timeoutSeconds});
    } else {
      *error = where + "unknown command '" + std::string(word) + "'";
      return false;
    }
  }
  return true;
}

// Passes sends at once and stops at the first wait not yet met. With expect "a", send "x", expect
// "b" and "ab" already seen, one call returns "x" and ends in kDone.
std::string ScriptRunner::Advance(Clock::time_point now) {
  std::string keys;
  while (state_ == State::kRunning) {
    if (next_ == steps_.size()) {
      state_ = State::kDone;
      break;
    }
    const ScriptStep& step = steps_[next_];
    if (step.kind == ScriptStep::Kind::kSend) {
      keys += step.text;
      ++next_;
      continue;
    }
    // The time-out runs from the first Advance that reaches this wait, not from the start of the
    // script.
    if (!waitStarted_) waitStarted_ = now;
    // Checked before the deadline, so a text that has arrived still counts when Advance is called
    // late.
    if (Satisfied(step)) {
      waitStarted_.reset();
      ++next_;
      // Satisfied has just added the matched text to chosen_, so back() is this step's choice.
      if (step.kind == ScriptStep::Kind::kExpectOneOf && !GoesOn(step, chosen_.back())) {
        state_ = State::kDone;
      }
      continue;
    }
    // Deadline has a value here: the state is kRunning, the wait has started and next_ is in
    // range. next_ stays on the step that timed out, which FailedWait and CurrentStep rely on.
    if (now >= *Deadline()) state_ = State::kTimedOut;
    break;
  }
  return keys;
}

// Text is kept even when no wait is active, so a later expect can match what came before it. Past
// 1048576 bytes only the last 65536 stay.
void ScriptRunner::OnConsole(std::string_view text) {
  seen_ += text;
  // A long session that nobody waits on must not grow without end; what an
  // expect text could still match lies in the tail.
  if (seen_.size() > kSeenLimit) seen_.erase(0, seen_.size() - kSeenKept);
}

// A match drops the text before it as well: with "login: name:" seen, expecting "name:" leaves
// nothing for a later "login:". Goodbyes are counted apart from the text, and each wait uses up
// one.
bool ScriptRunner::Satisfied(const ScriptStep& step) {
  if (step.kind == ScriptStep::Kind::kGoodbye) {
    if (goodbyes_ == 0) return false;
    --goodbyes_;
    return true;
  }
  if (step.kind == ScriptStep::Kind::kExpectOneOf) {
    // The one printed first wins, wherever the others stand in the list.
    std::size_t best = std::string::npos;
    const std::string* winner = nullptr;
    for (const std::string& choice : step.choices) {
      const auto found = seen_.find(choice);
      // Strictly less, so at equal positions the earlier choice wins: "ab" listed before "abc"
      // takes "abc" and leaves "c". A choice not found gives npos and cannot win.
      if (found < best) {
        best = found;
        winner = &choice;
      }
    }
    if (winner == nullptr) return false;
    chosen_.push_back(*winner);
    seen_.erase(0, best + winner->size());
    return true;
  }
  const auto found = seen_.find(step.text);
  if (found == std::string::npos) return false;
  seen_.erase(0, found + step.text.size());
  return true;
}

// With goingOn at 0 any match ends the script; a goingOn above the number of choices is cut to
// that number.
bool ScriptRunner::GoesOn(const ScriptStep& step, const std::string& chosen) {
  for (std::size_t i = 0; i < step.goingOn && i < step.choices.size(); ++i) {
    if (step.choices[i] == chosen) return true;
  }
  return false;
}

// Has no value before Advance first reaches a wait, nor after the script is done or timed out.
std::optional<ScriptRunner::Clock::time_point> ScriptRunner::Deadline() const {
  if (state_ != State::kRunning || !waitStarted_ || next_ >= steps_.size()) return std::nullopt;
  const auto timeout = std::chrono::duration<double>(steps_[next_].timeoutSeconds);
  return *waitStarted_ + std::chrono::duration_cast<Clock::duration>(timeout);
}

// Looks only at next_, not at the state, so the answer names a failed wait only once Status() is
// kTimedOut. Past the last step it is empty.
std::string ScriptRunner::FailedWait() const {
  if (next_ >= steps_.size()) return {};
  const ScriptStep& step = steps_[next_];
  if (step.kind == ScriptStep::Kind::kGoodbye) return "the board's GOODBYE";
  const auto quoted = [](const std::string& text) {
    return "\"" + EscapeText(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size())) +
           "\"";
  };
  if (step.kind != ScriptStep::Kind::kExpectOneOf) return quoted(step.text);
  std::string list = "one of ";
  for (std::size_t i = 0; i < step.choices.size(); ++i) list += (i == 0 ? "" : ", ") + quoted(step.choices[i]);
  return list;
}

}  // namespace host

