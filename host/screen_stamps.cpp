/*
 * Formats time stamps and puts one before the first character of each line in a stream that
 * arrives in pieces. atLineStart_ carries the position from one Apply to the next, so the pieces
 * must pass through one object in order.
 */
#include "host/screen_stamps.h"

#include <cstdio>
#include <ctime>

namespace host {
namespace {

constexpr long long kMillisPerSecond = 1000;
// Widest stamp written, with its terminator.
constexpr std::size_t kStampCapacity = 32;

}  // namespace

// A negative time counts as 0, which also keeps a minus sign out of the remainder. 12345 ms splits
// into 12 and 345, the seconds right-aligned in 7 columns.
std::string SessionStamp(std::chrono::milliseconds sinceStart) {
  const long long millis = sinceStart.count() < 0 ? 0 : sinceStart.count();
  char text[kStampCapacity];
  std::snprintf(text, sizeof text, "[%7lld.%03lld] ", millis / kMillisPerSecond, millis % kMillisPerSecond);
  return text;
}

std::string WallStamp(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % kMillisPerSecond;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[kStampCapacity];
  // strftime returns 9 here, the length without the terminator, so the milliseconds start on that
  // terminator.
  const std::size_t length = std::strftime(text, sizeof text, "[%H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03d] ", static_cast<int>(millis));
  return text;
}

std::string ScreenStamps::Now() const {
  if (clock_ == StampClock::kWall) return WallStamp(std::chrono::system_clock::now());
  return SessionStamp(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                            sessionStart_));
}

std::string ScreenStamps::Apply(std::string_view text) {
  // Only a line that starts in this text needs the time.
  if (text.empty() || (!atLineStart_ && text.find('\n') == std::string_view::npos)) return std::string(text);
  return Apply(text, Now());
}

// A line feed only sets the flag; the stamp waits for the next character, perhaps in a later call.
// An empty line is stamped too, before its own line feed.
std::string ScreenStamps::Apply(std::string_view text, std::string_view stamp) {
  std::string out;
  out.reserve(text.size() + stamp.size());
  for (const char c : text) {
    if (atLineStart_) {
      out += stamp;
      atLineStart_ = false;
    }
    out += c;
    if (c == '\n') atLineStart_ = true;
  }
  return out;
}

}  // namespace host
