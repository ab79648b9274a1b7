// A program's screen read through a pipe as it is written, and the host-time
// moment each watched text first showed. The board writes its screen with
// write(2) as it prints, so the moment is the board's own, to within the
// pipe's delay, not the moment the text crossed the serial line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class ScreenWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Reads fd (and closes it) until every writer has closed it.
  ScreenWatch(int fd, std::vector<std::string> watched);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  // When text (one of the watched) first showed; nullopt while it has not.
  [[nodiscard]] std::optional<Clock::time_point> FirstSeen(const std::string& text) const;
  // Waits until text showed, at most `limit`; false when it did not.
  bool WaitFor(const std::string& text, Clock::duration limit) const;
  // The screen's last lines on one, for a failure's message.
  [[nodiscard]] std::string Tail() const;
  // Until the last writer has closed the pipe.
  void WaitForEnd();

 private:
  void Read();

  int fd_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::string seen_;  // the screen's end, long enough to hold any watched text
  std::map<std::string, std::optional<Clock::time_point>> first_;
  std::thread reader_;
};

}  // namespace bench
