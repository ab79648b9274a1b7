/*
 * Turns the text of one serial line's setting into a LineSetting, or into a message saying why it
 * was refused. The text is cut at commas: the first piece picks a row of the back-end table, and
 * that row decides which argument and options are acceptable. The other pieces are applied in
 * order to one LineSetting, and the first failure ends the parse and drops what was filled in so
 * far. The pieces are views into the caller's text, which must stay alive during the call; the
 * strings kept in the setting are copies.
 */
#include "board/line/setting.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace board {
namespace {

enum class Argument : std::uint8_t { kNone, kOptional, kRequired };

// Kinds of back-end: the word before the first ':' and what may follow it.
struct KindRow {
  std::string_view name;
  SerialKind kind;
  Argument argument;
  bool mayServe;  // accepts server
  // Only half the rule for a socket: ParseLineSetting refuses nowait without server once all
  // options are known.
  bool mayWait;   // accepts nowait (a socket only as a server)
  bool mayUnplug;  // accepts unplug: a device that comes and goes with the board
};
// The size must equal the number of rows. A spare row would have an empty name, and an empty
// setting text would match it.
constexpr std::array<KindRow, 5> kKinds{{
    {"none", SerialKind::kNone, Argument::kNone, false, false, false},
    {"pty", SerialKind::kPty, Argument::kOptional, false, true, true},
    {"unix", SerialKind::kUnix, Argument::kRequired, true, true, false},
    {"tcp", SerialKind::kTcp, Argument::kRequired, true, true, false},
    {"fd", SerialKind::kFd, Argument::kRequired, false, false, false},
}};

// Yields at least one piece, so the caller may take front() even of an empty text. Empty pieces
// are kept: "pty,,strict" gives "pty", "" and "strict", and the empty one is later refused as an
// unknown option. There is no escape, so a path cannot contain a comma.
std::vector<std::string_view> SplitOnComma(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

// The whole text must be the number: "80x", an empty text and a value too large for Int all fail.
// After trailing characters value has already been overwritten, so use it only on success.
template <class Int>
bool ParseInt(std::string_view text, Int& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// "HOST:PORT", HOST possibly empty or a bracketed IPv6 literal.
bool ParseHostPort(std::string_view text, LineSetting& setting, std::string& error) {
  // The last colon separates the port, so an IPv6 host keeps its own: "[::1]:80" splits into
  // "[::1]" and "80".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    error = "tcp needs HOST:PORT";
    return false;
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::uint16_t port = 0;
  if (!ParseInt(text.substr(colon + 1), port) || port == 0) {
    error = "bad TCP port '" + std::string(text.substr(colon + 1)) + "'";
    return false;
  }
  setting.host = host;
  setting.port = port;
  return true;
}

bool ParseArgument(const KindRow& row, std::string_view argument, LineSetting& setting, std::string& error) {
  switch (row.kind) {
    case SerialKind::kNone:
      return true;
    case SerialKind::kPty:
    case SerialKind::kUnix:
      setting.path = argument;
      return true;
    case SerialKind::kTcp:
      return ParseHostPort(argument, setting, error);
    case SerialKind::kFd:
      // A signed parse accepts "-1", which LineSetting uses for no descriptor, hence the second
      // test.
      if (!ParseInt(argument, setting.fd) || setting.fd < 0) {
        error = "bad descriptor number '" + std::string(argument) + "'";
        return false;
      }
      return true;
  }
  return false;
}

// from_chars also reads "inf" and "nan". NaN compares false with everything and would slip through
// the range test in ParseRate, so it is refused here.
bool ParseDouble(std::string_view text, double& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

bool ParseRate(std::string_view option, std::string_view text, double& rate, std::string& error) {
  if (!ParseDouble(text, rate) || rate < 0 || rate >= 1) {
    error = "bad rate in '" + std::string(option) + "' (0 <= RATE < 1, e.g. 1e-4)";
    return false;
  }
  return true;
}

// "AT+FOR": seconds of board time, AT >= 0 and FOR > 0.
bool ParseSpan(std::string_view text, double& at, double& length) {
  // The first plus is the separator, so "20+3" gives 20 and 3, but an exponent written with a
  // plus, as in "1e+1+2", is refused because "1e" is left as the start.
  const std::size_t plus = text.find('+');
  return plus != std::string_view::npos && ParseDouble(text.substr(0, plus), at) &&
         ParseDouble(text.substr(plus + 1), length) && at >= 0 && length > 0;
}

bool ParseDeadSpan(std::string_view option, std::string_view text, LineFaultSettings& faults, std::string& error) {
  DeadSpan span;
  if (!ParseSpan(text, span.atSeconds, span.forSeconds)) {
    error = "bad span in '" + std::string(option) + "' (dead=AT+FOR, seconds, e.g. dead=20+3)";
    return false;
  }
  // Repeated spans add up, whereas a repeated errors, loss or seed replaces the earlier value.
  faults.dead.push_back(span);
  return true;
}

bool ParseUnplug(std::string_view option, const KindRow& row, LineSetting& setting, std::string& error) {
  UnplugSpan span;
  if (!row.mayUnplug) {
    error = "unplug applies only to a pty";
  } else if (setting.unplug) {
    error = "unplug may be given once";
  } else if (!ParseSpan(option.substr(option.find('=') + 1), span.atSeconds, span.forSeconds)) {
    error = "bad span in '" + std::string(option) + "' (unplug=AT+FOR, seconds after a reset, e.g. unplug=0+2)";
  } else {
    setting.unplug = span;
    return true;
  }
  return false;
}

// errors=, loss=, dead=, seed=; false with error empty when option is none of them.
bool ParseFaultOption(std::string_view option, LineFaultSettings& faults, std::string& error) {
  const std::size_t equals = option.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = option.substr(0, equals);
  const std::string_view value = option.substr(equals + 1);
  if (key == "errors") return ParseRate(option, value, faults.errorRate, error);
  if (key == "loss") return ParseRate(option, value, faults.lossRate, error);
  if (key == "dead") return ParseDeadSpan(option, value, faults, error);
  if (key == "seed") {
    if (ParseInt(value, faults.seed)) return true;
    error = "bad seed in '" + std::string(option) + "'";
    return false;
  }
  return false;
}

// An option the row does not allow falls through to the last branch, so "fd:3,server" reports an
// unknown option, as does "log=" with no file name.
bool ParseOption(std::string_view option, const KindRow& row, LineSetting& setting, std::string& error) {
  constexpr std::string_view kLog = "log=";
  constexpr std::string_view kUnplug = "unplug=";
  if (option.starts_with(kUnplug)) return ParseUnplug(option, row, setting, error);
  if (option == "server" && row.mayServe) {
    setting.server = true;
  } else if (option == "nowait" && row.mayWait) {
    setting.nowait = true;
  } else if (option == "strict") {
    setting.strict = true;
  } else if (option.starts_with(kLog) && option.size() > kLog.size()) {
    setting.logPath = option.substr(kLog.size());
  } else if (std::string faultError; ParseFaultOption(option, setting.faults, faultError)) {
    // faultError stays in scope for the branches below, which use it to tell a malformed fault
    // option from one that is no fault option at all.
    return true;
  } else if (!faultError.empty()) {
    error = faultError;
    return false;
  } else {
    error = "unknown option '" + std::string(option) + "'";
    return false;
  }
  return true;
}

}  // namespace

// Writes error only on failure, so go by the result and not by whether error is empty.
std::optional<LineSetting> ParseLineSetting(std::string_view text, std::string& error) {
  const std::vector<std::string_view> parts = SplitOnComma(text);
  const std::string_view head = parts.front();
  // Only the first colon ends the name: "tcp:localhost:80" leaves "localhost:80" as the argument.
  const std::size_t colon = head.find(':');
  const std::string_view name = head.substr(0, colon);
  const bool hasArgument = colon != std::string_view::npos;
  const std::string_view argument = hasArgument ? head.substr(colon + 1) : std::string_view{};

  const KindRow* row = nullptr;
  for (const KindRow& candidate : kKinds) {
    if (candidate.name == name) row = &candidate;
  }
  if (row == nullptr) {
    error = "unknown serial back-end '" + std::string(name) + "' (none, pty, unix, tcp, fd)";
    return std::nullopt;
  }
  const bool argumentMissing = argument.empty() && row->argument == Argument::kRequired;
  const bool argumentUnwanted = hasArgument && row->argument == Argument::kNone;
  // The last test catches "pty:", where the argument is optional but a colon promises one.
  if (argumentMissing || argumentUnwanted || (hasArgument && argument.empty())) {
    error = std::string(row->name) + (argumentUnwanted ? " takes no argument" : " needs an argument after ':'");
    return std::nullopt;
  }

  LineSetting setting;
  setting.kind = row->kind;
  if (!ParseArgument(*row, argument, setting, error)) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!ParseOption(parts[i], *row, setting, error)) return std::nullopt;
  }
  // Checked after the loop because server may follow nowait, as in "tcp::80,nowait,server". A pty
  // passes since its row has mayServe false.
  if (setting.nowait && row->mayServe && !setting.server) {
    error = "nowait applies only to a server or a pty";
    return std::nullopt;
  }
  return setting;
}

}  // namespace board
