// Board time: a millisecond tick that starts at a configured value at
// power-on and runs `scale` times faster than host time, so tests can pass
// long specified waits quickly.
#pragma once

#include <chrono>
#include <cstdint>

namespace board {

class Clock {
 public:
  explicit Clock(double scale = 1.0, std::uint32_t tickStart = 0);
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  [[nodiscard]] std::uint32_t NowMs() const;      // 32-bit, wraps
  [[nodiscard]] std::uint64_t NowMicros() const;  // tickStart * 1000 + board microseconds since power-on
  [[nodiscard]] double Scale() const { return scale_; }

  // Block the calling thread for this much board time.
  void SleepMs(std::uint32_t ms) const;
  void SleepMicros(std::uint64_t micros) const;

  // How many board-time pauses (sleeps and timed waits) the calling thread
  // has begun. A device tells a pause its driver made from one the host made
  // by preempting it: only the first moves this count.
  [[nodiscard]] static std::uint64_t PausesOfThisThread();
  // A pause the calling thread makes otherwise: a processor that halts until
  // its next interrupt pauses the code it runs.
  static void CountPause();

  // Host duration for a span of board time; a deadline for a timed wait (a
  // pause of the calling thread).
  [[nodiscard]] std::chrono::nanoseconds HostSpan(std::uint64_t boardMicros) const;
  [[nodiscard]] std::chrono::steady_clock::time_point HostDeadline(std::uint64_t boardMicros) const;

 private:
  double scale_;
  std::uint64_t startMicros_;
  std::chrono::steady_clock::time_point hostStart_ = std::chrono::steady_clock::now();
};

}  // namespace board
