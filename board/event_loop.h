// The board's one loop: a single thread that runs every device's timed work
// from timers stamped in board time, watches the serial back-ends'
// descriptors, and, after each round of work, gives the processor its
// instruction boundary (where a raised interrupt is taken). Devices keep no
// threads of their own, so an idle board sleeps until its next event.
//
// A round runs every timer that is due and every descriptor that is ready,
// then the boundary. The loop may wake a little after a timer is due (the
// slack, unless the timer must run on time): the devices keep their
// schedules in board time whatever the moment their work runs, so a late
// round only lets more work share a wake-up.
//
// Every call may be made from any thread. Work runs without the loop's lock
// held, so it may call back into the loop; whoever removes a timer or a
// watch from another thread waits until its work is not running.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace board {

class Clock;

class EventLoop {
 public:
  using Work = std::function<void()>;
  using Ready = std::function<void(short revents)>;
  using Id = std::uint64_t;
  static constexpr std::uint64_t kNever = UINT64_MAX;

  explicit EventLoop(const Clock& clock);
  ~EventLoop();  // stops
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Ends the loop (waiting for a round in progress); nothing runs after. The
  // calls below stay valid and do nothing useful from then on.
  void Stop();

  // --- Timers, in board nanoseconds ---
  [[nodiscard]] Id AddTimer(Work work);  // unarmed
  // Runs the timer's work once board time reaches atNanos (kNever disarms).
  // A timer that may share its wake-up lets the loop start the round up to
  // the slack late, for work due soon after it; one that may not (an overrun
  // a late round would cause, a clock's tick) ends the loop's sleep on time.
  enum class Sharing : std::uint8_t { kMayWait, kOnTime };
  void Arm(Id timer, std::uint64_t atNanos, Sharing sharing = Sharing::kMayWait);
  void Remove(Id timerOrWatch);

  // --- Descriptors ---
  // Calls ready with poll()'s revents whenever fd shows one of events;
  // events 0 pauses the watch.
  [[nodiscard]] Id AddWatch(int fd, short events, Ready ready);
  void SetEvents(Id watch, short events);

  // Runs after every round, on the loop thread: the processor's boundary.
  void SetBoundary(Work boundary);

  [[nodiscard]] const Clock& BoardClock() const { return clock_; }
  [[nodiscard]] std::uint64_t NowNanos() const;
  // Whether the calling thread is a loop's thread in the middle of a round
  // (its boundary still to come).
  [[nodiscard]] static bool InRound();
  // Rounds run so far (for tests and the benchmark).
  [[nodiscard]] std::uint64_t Rounds() const;

 private:
  struct Timer {
    Work work;
    std::uint64_t at = kNever;
    Sharing sharing = Sharing::kMayWait;
  };
  struct Watch {
    int fd;
    short events;
    Ready ready;
  };

  void Run();
  void Wake();                                   // the loop recomputes its wait
  // The board time the loop must wake at for the timers armed now.
  [[nodiscard]] std::uint64_t WakeAtLocked() const;
  [[nodiscard]] std::uint64_t LatestStart(const Timer& timer) const;
  void WaitUntilIdle(std::unique_lock<std::mutex>& hold, Id id);

  const Clock& clock_;
  mutable std::mutex lock_;
  std::condition_variable roundDone_;  // for Remove from another thread
  std::map<Id, Timer> timers_;
  std::map<Id, Watch> watches_;
  Work boundary_;
  Id nextId_ = 1;
  Id running_ = 0;  // the timer or watch whose work runs now, 0 for none
  std::uint64_t sleepingUntil_ = kNever;  // the board time the loop's wait ends at
  std::uint64_t slackNanos_ = 0;         // how late a round may start, in board time
  bool sleeping_ = false;
  bool stopping_ = false;
  std::uint64_t rounds_ = 0;
  int wakeFd_ = -1;  // an eventfd: ends the loop's poll() early
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace board
