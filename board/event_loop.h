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
//
// Handed over (HandOver(), for a board whose processor drives its clock),
// the loop has no thread of its own: its rounds run on the driving thread,
// when that thread asks (RunRound), so that timed work runs at fixed points
// of the processor's execution and never beside it. A round is then the
// timers due by board time at its start, the descriptors ready when it
// looks (or within the host time it may wait), and the boundary, in that
// order, as on the loop's own thread; only what the descriptors bring is
// left to the host's timing.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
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

  // --- Handed over to a driving thread ---
  // From the thread that will run the rounds (not from the loop's own): the
  // loop's thread finishes its round and ends. Again from another thread:
  // that one runs the rounds from now on.
  void HandOver();
  [[nodiscard]] bool HandedOver() const;
  // The earliest board time an armed timer is due at (kNever for none).
  // Cheap: the driver reads it before every block of code.
  [[nodiscard]] std::uint64_t NextDue() const { return nextDue_.load(std::memory_order_acquire); }
  // One round on the driving thread; it looks at the descriptors without
  // waiting (and not at all when there are none).
  void RunRound();
  // On the driving thread: waits until a descriptor is ready or Wake() is
  // called, at most hostWait (kForever: no limit). seenDue is the NextDue()
  // the driver based its wait on: a timer armed earlier than that since
  // ends the wait (at once, if it came before the wait began). Runs
  // nothing: the round after it does, at the board time the driver gives it.
  static constexpr std::chrono::nanoseconds kForever = std::chrono::nanoseconds::max();
  void WaitForWork(std::chrono::nanoseconds hostWait, std::uint64_t seenDue);
  // From any thread: a round's wait ends now (on the loop's own thread, the
  // loop recomputes its wait).
  void Wake();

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
  // The parts of a round, with the lock held (each drops it around work).
  void CollectWatchesLocked(std::vector<pollfd>& fds, std::vector<Id>& ids) const;
  [[nodiscard]] int Poll(std::vector<pollfd>& fds, const timespec* limit);
  void RunDueTimersLocked(std::unique_lock<std::mutex>& hold);
  void RunReadyWatchesLocked(std::unique_lock<std::mutex>& hold, int ready, const std::vector<pollfd>& fds,
                             const std::vector<Id>& ids);
  void RunBoundaryLocked(std::unique_lock<std::mutex>& hold);
  // One round: the timers due, the descriptors ready, the boundary.
  void RoundLocked(std::unique_lock<std::mutex>& hold, int ready, const std::vector<pollfd>& fds,
                   const std::vector<Id>& ids);
  void RefreshNextDueLocked();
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
  bool handedOver_ = false;
  std::thread::id roundThread_;            // the thread that runs rounds (its work may remove itself)
  std::atomic<std::uint64_t> nextDue_{kNever};
  std::uint64_t rounds_ = 0;
  int wakeFd_ = -1;  // an eventfd: ends the loop's poll() early
  std::thread thread_;  // last: starts once the rest exists
};

}  // namespace board
