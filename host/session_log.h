// --log FILE: what the board printed, what was sent to it and what happened,
// one line each with a wall-clock time stamp:
//   2024-05-01 14:03:07.120 < Starting loader...              (board text)
//   2024-05-01 14:03:07.480 > \e                              (keys sent)
//   2024-05-01 14:03:09.002 * GOODBYE                         (events)
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace host {

class SessionLog {
 public:
  SessionLog() = default;
  ~SessionLog();
  SessionLog(const SessionLog&) = delete;
  SessionLog& operator=(const SessionLog&) = delete;

  // Appends to path; false with *error when it cannot be opened.
  bool Open(const std::string& path, std::string* error);
  [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }

  // Board text: written line by line as lines complete.
  void Board(std::string_view text);
  void Keys(std::string_view keys);
  void Event(std::string_view what);

 private:
  void WriteLine(char marker, std::string_view text);
  void FlushBoardLine();

  std::FILE* file_ = nullptr;
  std::string boardLine_;  // board text since its last line feed
};

}  // namespace host
