/*
 * Runs timer and descriptor callbacks in rounds, on its own thread or, after HandOver, on the
 * thread that calls RunRound. Run sleeps in ppoll until the latest start its timers allow, then
 * RoundLocked does the work, dropping the one mutex around each callback. Calls from other threads
 * change the maps under that mutex and write to an eventfd when the sleep in progress no longer
 * fits. WaitForWork only sleeps, so the driving thread must follow it with RunRound.
 */
#include "board/event_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "board/clock.h"

namespace board {
namespace {

// How late a round may start after its first timer is due, so that work due
// close together shares one wake-up: at most this much board time (a device
// that answers within a few board milliseconds looks prompt to any peer on a
// serial line; at 115,200 baud it is some 58 bytes a wake-up), and at most
// this much host time where board time runs slower than the host's.
constexpr std::uint64_t kSlackBoardNanos = 5'000'000;
constexpr std::uint64_t kSlackHostNanos = 5'000'000;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

// Per thread, so InRound answers for its caller and not for a round running elsewhere.
thread_local bool inRound = false;

}  // namespace

EventLoop::EventLoop(const Clock& clock) : clock_(clock) {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started after the eventfd exists, because the thread polls it from its first pass.
  thread_ = std::thread([this] { Run(); });
}

EventLoop::~EventLoop() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void EventLoop::Stop() {
  {
    std::lock_guard hold(lock_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  Wake();
  // Work that stops its own loop cannot join itself; it leaves the thread joinable, and a later
  // Stop from another thread, such as the destructor's, joins it.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

std::uint64_t EventLoop::NowNanos() const { return clock_.NowNanos(); }

bool EventLoop::InRound() { return inRound; }

std::uint64_t EventLoop::Rounds() const {
  std::lock_guard hold(lock_);
  return rounds_;
}

EventLoop::Id EventLoop::AddTimer(Work work) {
  std::lock_guard hold(lock_);
  // Timers and watches draw from one counter, which lets Remove take either kind of id; it starts
  // at 1, so 0 can mean none.
  const Id id = nextId_++;
  timers_.emplace(id, Timer{std::move(work), kNever});
  return id;
}

void EventLoop::Arm(Id timer, std::uint64_t atNanos, Sharing sharing) {
  bool wake = false;
  {
    std::lock_guard hold(lock_);
    const auto found = timers_.find(timer);
    if (found == timers_.end() || (found->second.at == atNanos && found->second.sharing == sharing)) return;
    found->second.at = atNanos;
    found->second.sharing = sharing;
    RefreshNextDueLocked();
    // Only a timer that must start before the loop wakes needs it awake; a
    // driving thread waits for the exact deadline, without slack.
    const std::uint64_t start = handedOver_ ? atNanos : LatestStart(found->second);
    // With 5 ms of slack and a sleep until 20 ms, a sharing timer armed for 16 ms may start as
    // late as 21 ms and causes no wake-up; one for 14 ms must start by 19 ms and does. When the
    // loop is not asleep it computes its next wait from the new deadline anyway.
    wake = sleeping_ && start < sleepingUntil_;
  }
  if (wake) Wake();
}

void EventLoop::Remove(Id id) {
  std::unique_lock hold(lock_);
  // Waiting before the erase means that, once Remove returns to another thread, the work is no
  // longer running and what it captured may be destroyed.
  WaitUntilIdle(hold, id);
  const bool watch = watches_.erase(id) != 0;
  if (timers_.erase(id) != 0) RefreshNextDueLocked();
  hold.unlock();
  if (watch) Wake();  // the loop must stop polling the descriptor
}

EventLoop::Id EventLoop::AddWatch(int fd, short events, Ready ready) {
  Id id = 0;
  {
    std::lock_guard hold(lock_);
    id = nextId_++;
    watches_.emplace(id, Watch{fd, events, std::move(ready)});
  }
  Wake();
  return id;
}

void EventLoop::SetEvents(Id watch, short events) {
  {
    std::lock_guard hold(lock_);
    const auto found = watches_.find(watch);
    if (found == watches_.end() || found->second.events == events) return;
    found->second.events = events;
    if (!sleeping_) return;  // the loop looks at the watches again before it sleeps
  }
  Wake();
}

void EventLoop::SetBoundary(Work boundary) {
  std::lock_guard hold(lock_);
  boundary_ = std::move(boundary);
}

void EventLoop::WaitUntilIdle(std::unique_lock<std::mutex>& hold, Id id) {
  // Waiting here would deadlock: running_ is cleared by this very thread, after the work returns.
  if (roundThread_ == std::this_thread::get_id()) return;  // its own work may remove itself
  roundDone_.wait(hold, [&] { return running_ != id; });
}

void EventLoop::Wake() {
  if (wakeFd_ < 0) return;
  const std::uint64_t one = 1;
  // The eventfd stays readable until drained, so a wake sent after the lock is dropped but before
  // ppoll starts still ends that wait.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

std::uint64_t EventLoop::LatestStart(const Timer& timer) const {
  if (timer.at == kNever || timer.sharing == Sharing::kOnTime) return timer.at;
  // Saturates instead of wrapping: a deadline just below kNever plus slack would otherwise become
  // a tiny time and wake the loop at once.
  return timer.at > kNever - slackNanos_ ? kNever : timer.at + slackNanos_;
}

std::uint64_t EventLoop::WakeAtLocked() const {
  std::uint64_t wakeAt = kNever;
  for (const auto& [id, timer] : timers_) wakeAt = std::min(wakeAt, LatestStart(timer));
  return wakeAt;
}

void EventLoop::RefreshNextDueLocked() {
  std::uint64_t due = kNever;
  for (const auto& [id, timer] : timers_) due = std::min(due, timer.at);
  // Holds the exact deadline without slack, unlike WakeAtLocked; the release store pairs with the
  // acquire load in NextDue.
  nextDue_.store(due, std::memory_order_release);
}

void EventLoop::CollectWatchesLocked(std::vector<pollfd>& fds, std::vector<Id>& ids) const {
  // Slot 0 is the eventfd with id 0, and fds[i] belongs to ids[i] from there on. Paused watches
  // are left out entirely, since poll reports hang-ups and errors even for an empty event mask.
  fds.assign(1, pollfd{wakeFd_, POLLIN, 0});
  ids.assign(1, 0);
  for (const auto& [id, watch] : watches_) {
    if (watch.events == 0) continue;
    fds.push_back({watch.fd, watch.events, 0});
    ids.push_back(id);
  }
}

int EventLoop::Poll(std::vector<pollfd>& fds, const timespec* limit) {
  const int ready = ::ppoll(fds.data(), fds.size(), limit, nullptr);
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    std::uint64_t drained = 0;
    // One read resets the counter however many wakes were sent; undrained, it would end every
    // later wait immediately.
    [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
  }
  return ready;
}

void EventLoop::RunDueTimersLocked(std::unique_lock<std::mutex>& hold) {
  // Read once for the whole pass: a timer that work re-arms for a time already past waits for the
  // next round, so a round cannot go on forever.
  const std::uint64_t now = NowNanos();
  std::vector<std::pair<std::uint64_t, Id>> due;
  for (const auto& [id, timer] : timers_) {
    if (timer.at <= now) due.emplace_back(timer.at, id);
  }
  // Earliest deadline first, ties by id: timers 3 and 1 at 100 and timer 2 at 90 run as 2, 1, 3.
  std::sort(due.begin(), due.end());
  for (const auto& [at, id] : due) {
    const auto found = timers_.find(id);
    if (found == timers_.end() || found->second.at > now) continue;  // removed or moved meanwhile
    // Disarmed before the work runs, so that a deadline the work sets for itself survives.
    found->second.at = kNever;
    RefreshNextDueLocked();
    running_ = id;
    // A copy, because the work may remove its own timer and with it the stored function.
    const Work work = found->second.work;
    hold.unlock();
    work();
    hold.lock();
    running_ = 0;
    roundDone_.notify_all();
  }
}

void EventLoop::RunReadyWatchesLocked(std::unique_lock<std::mutex>& hold, int ready, const std::vector<pollfd>& fds,
                                      const std::vector<Id>& ids) {
  // Starts past the eventfd; a timeout or a failed poll gives ready <= 0 and skips the loop.
  for (std::size_t i = 1; ready > 0 && i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    const auto found = watches_.find(ids[i]);
    if (found == watches_.end() || found->second.events == 0) continue;  // removed or paused meanwhile
    running_ = ids[i];
    const Ready work = found->second.ready;
    hold.unlock();
    work(fds[i].revents);
    hold.lock();
    running_ = 0;
    roundDone_.notify_all();
  }
}

void EventLoop::RunBoundaryLocked(std::unique_lock<std::mutex>& hold) {
  if (!boundary_) return;
  const Work boundary = boundary_;
  hold.unlock();
  boundary();
  hold.lock();
}

void EventLoop::HandOver() {
  bool first = false;
  {
    std::lock_guard hold(lock_);
    first = !handedOver_;
    handedOver_ = true;
  }
  if (first) {
    Wake();
    // Joined without the lock, which the old thread needs to finish its round, and before
    // roundThread_ changes, so that work in that round is still recognised as its own.
    if (thread_.joinable()) thread_.join();
  }
  std::lock_guard hold(lock_);
  roundThread_ = std::this_thread::get_id();
}

bool EventLoop::HandedOver() const {
  std::lock_guard hold(lock_);
  return handedOver_;
}

void EventLoop::WaitForWork(std::chrono::nanoseconds hostWait, std::uint64_t seenDue) {
  std::vector<pollfd> fds;
  std::vector<Id> ids;
  std::unique_lock hold(lock_);
  // The lock is held from this test until sleeping_ is set, so a timer armed by another thread is
  // either seen here or finds the sleeper and wakes it. With seenDue 80, one armed for 60 returns
  // at once.
  if (stopping_ || !handedOver_ || NextDue() < seenDue) return;
  CollectWatchesLocked(fds, ids);
  timespec wait{};
  const timespec* limit = nullptr;
  if (hostWait != kForever) {
    // A negative wait counts as zero. The split keeps tv_nsec below one second, as ppoll requires:
    // 2.5 s becomes 2 and 500,000,000.
    const auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(hostWait.count(), 0));
    wait.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
    wait.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
    limit = &wait;
  }
  sleepingUntil_ = seenDue;
  sleeping_ = true;
  hold.unlock();
  // What is ready stays ready: the round after this one finds it again.
  static_cast<void>(Poll(fds, limit));
  hold.lock();
  sleeping_ = false;
}

void EventLoop::RunRound() {
  std::vector<pollfd> fds;
  std::vector<Id> ids;
  std::unique_lock hold(lock_);
  if (stopping_ || !handedOver_) return;
  CollectWatchesLocked(fds, ids);
  int ready = 0;
  // A closed board (no descriptor to watch) never asks the host.
  if (fds.size() > 1) {
    // A zero timespec only looks; a null limit would block.
    const timespec now{};
    hold.unlock();
    ready = Poll(fds, &now);
    hold.lock();
    if (stopping_) return;
  }
  RoundLocked(hold, ready, fds, ids);
}

void EventLoop::RoundLocked(std::unique_lock<std::mutex>& hold, int ready, const std::vector<pollfd>& fds,
                            const std::vector<Id>& ids) {
  ++rounds_;
  inRound = true;
  RunDueTimersLocked(hold);
  RunReadyWatchesLocked(hold, ready, fds, ids);
  RunBoundaryLocked(hold);
  inRound = false;
}

void EventLoop::Run() {
  std::vector<pollfd> fds;
  std::vector<Id> ids;
  std::unique_lock hold(lock_);
  roundThread_ = std::this_thread::get_id();
  while (!stopping_ && !handedOver_) {
    CollectWatchesLocked(fds, ids);
    const double scale = clock_.Scale();
    // At scale 0.5 the slack is 2.5 ms of board time, which lasts 5 ms on the host; at scale 2 the
    // board limit of 5 ms applies.
    slackNanos_ = std::min<std::uint64_t>(kSlackBoardNanos, static_cast<std::uint64_t>(kSlackHostNanos * scale));
    sleepingUntil_ = WakeAtLocked();
    sleeping_ = true;
    timespec wait{};
    const timespec* limit = nullptr;
    if (sleepingUntil_ != kNever) {
      const std::uint64_t now = NowNanos();
      // Board time divided by the scale gives host time: 10 ms at scale 0.5 is a 20 ms sleep. A
      // deadline already past gives 0, not a wrapped difference.
      const std::uint64_t host =
          sleepingUntil_ > now ? static_cast<std::uint64_t>(static_cast<double>(sleepingUntil_ - now) / scale) : 0;
      wait.tv_sec = static_cast<time_t>(host / kNanosPerSecond);
      wait.tv_nsec = static_cast<long>(host % kNanosPerSecond);
      limit = &wait;
    }
    hold.unlock();
    const int ready = Poll(fds, limit);
    hold.lock();
    sleeping_ = false;
    // After a hand-over the pending work is left to the driving thread's next round.
    if (stopping_ || handedOver_) break;
    RoundLocked(hold, ready, fds, ids);
  }
}

}  // namespace board
