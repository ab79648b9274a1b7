// --timestamp: each line of board text on the screen begins with the host's
// time, so a technician can tell how long the loader took between two lines
// (the session log stamps every line anyway). The stamp goes before a line's
// first character, when that character arrives, not when the line ends.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace host {

enum class StampClock {
  kSession,  // "[   12.345] ": seconds and milliseconds since the session began
  kWall,     // "[14:03:07.120] ": the wall-clock time of day
};

// The stamp texts, trailing space included.
[[nodiscard]] std::string SessionStamp(std::chrono::milliseconds sinceStart);
[[nodiscard]] std::string WallStamp(std::chrono::system_clock::time_point now);

class ScreenStamps {
 public:
  ScreenStamps(StampClock clock, std::chrono::steady_clock::time_point sessionStart)
      : clock_(clock), sessionStart_(sessionStart) {}

  // text with the stamp of now before each line's first character.
  [[nodiscard]] std::string Apply(std::string_view text);
  // The same with a given stamp (for tests).
  [[nodiscard]] std::string Apply(std::string_view text, std::string_view stamp);

 private:
  [[nodiscard]] std::string Now() const;

  StampClock clock_;
  std::chrono::steady_clock::time_point sessionStart_;
  bool atLineStart_ = true;
};

}  // namespace host
