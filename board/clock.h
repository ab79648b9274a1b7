// Board time: a millisecond tick that starts at a configured value at
// power-on and runs `scale` times faster than host time, so tests can pass
// long specified waits quickly.
//
// Or, once a processor drives it (DriveFromProcessor, before that processor
// first runs), board time is what the processor's work and waits say it is:
// it stands still until its driver moves it on, so that a run gives the same
// board times whatever the host's load. The host's reading (HostNanos) stays
// available for a driver that must not run ahead of a host line.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace board {

class Clock {
 public:
  explicit Clock(double scale = 1.0, std::uint32_t tickStart = 0);
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  [[nodiscard]] std::uint32_t NowMs() const;      // 32-bit, wraps
  [[nodiscard]] std::uint64_t NowMicros() const;  // tickStart * 1000 + board microseconds since power-on
  // The same in nanoseconds: a driven clock keeps whole nanoseconds, a host
  // clock whole microseconds (what its timers have always seen).
  [[nodiscard]] std::uint64_t NowNanos() const;
  [[nodiscard]] double Scale() const { return scale_; }
  // Whole milliseconds of board time since power-on (the start value
  // excluded): when an event happened, comparable across runs.
  [[nodiscard]] std::uint64_t SincePowerOnMs() const;

  // Block the calling thread for this much board time. On a driven clock the
  // wait ends when the driver has moved board time on that far, however long
  // the host takes; the driving thread itself must never sleep this way.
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
  // pause of the calling thread). On a driven clock these are what the host
  // clock would take, an estimate only.
  [[nodiscard]] std::chrono::nanoseconds HostSpan(std::uint64_t boardMicros) const;
  [[nodiscard]] std::chrono::steady_clock::time_point HostDeadline(std::uint64_t boardMicros) const;

  // --- Driven by a processor ---
  // From now on board time moves only through AdvanceTo/AdvanceBy, starting
  // from where the host clock has brought it. Once, by the driver.
  void DriveFromProcessor();
  // The same, with board time standing at the power-on's start: for a board
  // whose processor will drive it, made so before any device uses the
  // clock, so that no host time (building the board, reading its drive)
  // leaks into board time and two runs start alike.
  void DriveFromPowerOn();
  [[nodiscard]] bool Driven() const { return driven_.load(std::memory_order_acquire); }
  // Board time as the host clock gives it (NowNanos of an undriven clock).
  [[nodiscard]] std::uint64_t HostNanos() const;
  // For a driver that fell behind the host's reading: moves that reading
  // back to boardNanos (never forward), so that what follows is paced from
  // here instead of making the lag up.
  void HoldHostTo(std::uint64_t boardNanos);
  // Moves driven board time on; never back (an earlier time is ignored).
  void AdvanceBy(std::uint64_t nanos);
  void AdvanceTo(std::uint64_t boardNanos);

 private:
  void WakeSleepers();

  double scale_;
  std::uint64_t startMicros_;
  std::chrono::steady_clock::time_point hostStart_ = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> hostHeldBackNanos_{0};  // board nanoseconds HoldHostTo took off the host's reading

  // Driven board time, in nanoseconds since power-on (tickStart excluded).
  std::atomic<bool> driven_{false};
  std::atomic<std::uint64_t> drivenNanos_{0};
  // Threads in SleepMicros on a driven clock, woken as board time moves.
  mutable std::atomic<int> sleepers_{0};
  mutable std::mutex sleepLock_;
  mutable std::condition_variable moved_;
};

}  // namespace board
