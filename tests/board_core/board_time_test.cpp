// Board time driven by a processor, below the processor: a driven clock
// moves only when its driver moves it (and wakes those who sleep on it
// then), and a loop handed over to a driving thread runs its timers there,
// in deadline order, only in that thread's rounds; the driver's wait for
// the host ends for a descriptor, a Wake() or an earlier timer; paced, a
// driver that fell behind the host does not make the lag up in a halt.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/clock.h"
#include "board/event_loop.h"
#include "board/processor_time.h"
#include "tests/eventually.h"

namespace {

using board::Clock;
using board::EventLoop;
using testwait::Eventually;
using namespace std::chrono_literals;

// Fast enough that a host clock would move by whole board seconds while
// the test looks.
constexpr double kFastScale = 1000.0;
constexpr std::uint64_t kSleepMicros = 500;
constexpr std::uint64_t kNanosPerMicro = 1000;
constexpr std::uint64_t kStepNanos = 50'000;
// Long enough for a loop thread that wrongly kept running to show it.
constexpr auto kHostPause = 20ms;

TEST(DrivenClock, stands_still_until_moved_and_wakes_its_sleepers_only_when_due) {
  Clock clock(kFastScale);
  clock.DriveFromProcessor();
  const std::uint64_t start = clock.NowNanos();
  std::this_thread::sleep_for(kHostPause);
  EXPECT_EQ(clock.NowNanos(), start);
  clock.AdvanceTo(start - 1);  // never back
  EXPECT_EQ(clock.NowNanos(), start);

  // The sleeper measures from whenever it starts, so time moves in small
  // steps until it wakes; it must have slept its span of board time.
  std::atomic<bool> woke{false};
  std::uint64_t slept = 0;
  std::thread sleeper([&] {
    const std::uint64_t before = clock.NowNanos();
    clock.SleepMicros(kSleepMicros);
    slept = clock.NowNanos() - before;
    woke = true;
  });
  EXPECT_TRUE(Eventually([&] {
    clock.AdvanceBy(kStepNanos);
    return woke.load();
  }));
  sleeper.join();
  EXPECT_GE(slept, kSleepMicros * kNanosPerMicro);
}

class HandedOverLoop : public testing::Test {
 protected:
  HandedOverLoop() {
    clock_.DriveFromProcessor();
    start_ = clock_.NowNanos();
    loop_.HandOver();
  }
  ~HandedOverLoop() override { loop_.Stop(); }

  // A timer that notes its offset from start_ and the thread it ran on.
  EventLoop::Id NotingTimer(std::uint64_t offset) {
    return loop_.AddTimer([this, offset] {
      std::lock_guard hold(lock_);
      ran_.push_back(offset);
      threads_.push_back(std::this_thread::get_id());
    });
  }

  Clock clock_{kFastScale};
  EventLoop loop_{clock_};
  std::uint64_t start_ = 0;
  std::mutex lock_;
  std::vector<std::uint64_t> ran_;
  std::vector<std::thread::id> threads_;
};

TEST_F(HandedOverLoop, runs_due_timers_in_deadline_order_only_in_the_drivers_rounds) {
  constexpr std::uint64_t kFirst = 100;
  constexpr std::uint64_t kSecond = 200;
  constexpr std::uint64_t kThird = 300;
  constexpr std::uint64_t kLater = 1000;
  for (const std::uint64_t offset : {kThird, kFirst, kSecond}) loop_.Arm(NotingTimer(offset), start_ + offset);
  loop_.Arm(NotingTimer(kLater), start_ + kLater, EventLoop::Sharing::kOnTime);
  EXPECT_EQ(loop_.NextDue(), start_ + kFirst);

  clock_.AdvanceTo(start_ + kThird);
  std::this_thread::sleep_for(kHostPause);
  {
    std::lock_guard hold(lock_);
    EXPECT_TRUE(ran_.empty()) << "a timer ran outside the driver's rounds";
  }
  loop_.RunRound();
  std::lock_guard hold(lock_);
  EXPECT_EQ(ran_, (std::vector<std::uint64_t>{kFirst, kSecond, kThird}));
  for (const std::thread::id id : threads_) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_EQ(loop_.NextDue(), start_ + kLater);
}

// Each way another thread ends the driver's wait without a time limit.
TEST_F(HandedOverLoop, drivers_wait_ends_for_a_descriptor_a_wake_or_an_earlier_timer) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  std::atomic<short> seen{0};
  const EventLoop::Id watch = loop_.AddWatch(pipeFds[0], POLLIN, [&](short revents) {
    seen = revents;
    char byte = 0;
    [[maybe_unused]] const ssize_t n = ::read(pipeFds[0], &byte, 1);
  });
  constexpr std::uint64_t kSoon = 1;
  constexpr std::uint64_t kLater = 1000;
  loop_.Arm(NotingTimer(kLater), start_ + kLater);

  const auto endsWait = [&](auto act) {
    loop_.WaitForWork(0ns, loop_.NextDue());  // takes the wake-ups earlier calls left
    const std::uint64_t seenDue = loop_.NextDue();
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      loop_.WaitForWork(EventLoop::kForever, seenDue);
      done = true;
    });
    std::this_thread::sleep_for(kHostPause);  // let it wait first (it ends either way)
    act();
    const bool ended = Eventually([&] { return done.load(); });
    if (!ended) loop_.Wake();  // a failure, not a hang
    waiter.join();
    return ended;
  };

  EXPECT_TRUE(endsWait([&] {
    const char byte = 'x';
    ASSERT_EQ(::write(pipeFds[1], &byte, 1), 1);
  }));
  loop_.RunRound();
  EXPECT_TRUE(seen.load() & POLLIN);

  EXPECT_TRUE(endsWait([&] { loop_.Wake(); }));
  EXPECT_TRUE(endsWait([&] { loop_.Arm(NotingTimer(kSoon), start_ + kSoon); }));

  loop_.Remove(watch);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

}  // namespace

// Paced by a host line, a board that fell behind the host (here it stood
// still for a while, as a starved or translating processor does) makes up
// only a little of the lag in its next halt: the halt lasts nearly its
// board time in host time, so a wait the loader gives its peer keeps
// nearly its length.
TEST(PacedHalt, after_falling_behind_lasts_nearly_its_board_time_in_host_time) {
  constexpr double kScale = 1.0;
  constexpr auto kBehind = 300ms;
  constexpr std::uint64_t kHaltNanos = 4 * board::kMostCatchUpNanos;
  Clock clock(kScale);
  EventLoop loop(clock);
  board::ProcessorTime time(clock, loop, {.pacing = board::Pacing::kHostLine});
  time.TakeOver();
  std::this_thread::sleep_for(kBehind);
  const std::uint64_t start = clock.NowNanos();
  bool fired = false;
  const EventLoop::Id timer = loop.AddTimer([&] { fired = true; });
  loop.Arm(timer, start + kHaltNanos);

  const auto hostStart = std::chrono::steady_clock::now();
  while (!fired) time.Idle();
  const auto hostTaken = std::chrono::steady_clock::now() - hostStart;
  EXPECT_GE(hostTaken, std::chrono::nanoseconds(kHaltNanos - board::kMostCatchUpNanos) * (1 - 1e-3) / kScale);
  EXPECT_EQ(clock.NowNanos(), start + kHaltNanos);
  loop.Remove(timer);
  loop.Stop();
}
