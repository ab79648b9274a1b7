// The board's event loop: timers run in board time and in order, never
// early; an earlier deadline wakes a loop that sleeps toward a later one;
// removing work from another thread waits for it to finish; a descriptor's
// watch fires only while it asks for events; the boundary ends every round.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "board/event_loop.h"
#include "tests/eventually.h"

namespace {

using testwait::Eventually;

using namespace std::chrono_literals;

constexpr std::uint64_t kNanosPerMilli = 1'000'000;

TEST(EventLoop, timers_run_in_board_time_order_and_never_early) {
  board::Clock clock(10.0);
  board::EventLoop loop(clock);
  std::mutex lock;
  std::vector<int> order;
  std::vector<bool> early;
  const std::uint64_t start = loop.NowNanos();
  const std::uint64_t offsetsMs[] = {30, 10, 20};
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t at = start + offsetsMs[i] * kNanosPerMilli;
    const board::EventLoop::Id timer = loop.AddTimer([&, i, at] {
      std::lock_guard hold(lock);
      order.push_back(i);
      early.push_back(loop.NowNanos() < at);
    });
    loop.Arm(timer, at);
  }
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard hold(lock);
    return order.size() == 3;
  }));
  std::lock_guard hold(lock);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(early, (std::vector<bool>{false, false, false}));
}

TEST(EventLoop, an_earlier_deadline_wakes_a_loop_sleeping_toward_a_later_one) {
  board::Clock clock(1.0);
  board::EventLoop loop(clock);
  std::atomic<bool> ran{false};
  const board::EventLoop::Id timer = loop.AddTimer([&] { ran = true; });
  loop.Arm(timer, loop.NowNanos() + 3600'000 * kNanosPerMilli);  // an hour away
  std::this_thread::sleep_for(20ms);                              // the loop is asleep now
  loop.Arm(timer, loop.NowNanos());
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
}

TEST(EventLoop, removing_work_from_another_thread_waits_for_it_to_finish) {
  board::Clock clock(1.0);
  board::EventLoop loop(clock);
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  const board::EventLoop::Id timer = loop.AddTimer([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  });
  loop.Arm(timer, 0);
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  loop.Remove(timer);
  EXPECT_TRUE(finished);
}

TEST(EventLoop, a_watch_fires_only_while_it_asks_and_each_round_ends_at_the_boundary) {
  board::Clock clock(1.0);
  board::EventLoop loop(clock);
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::atomic<int> fired{0};
  std::atomic<bool> inRoundDuringWork{false};
  std::atomic<int> boundaries{0};
  loop.SetBoundary([&] { ++boundaries; });
  const board::EventLoop::Id watch = loop.AddWatch(fd, 0, [&](short) {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value);
    inRoundDuringWork = board::EventLoop::InRound();
    ++fired;
  });
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(fired, 0);  // paused: readable, but not asked for
  const int roundsBefore = boundaries;
  loop.SetEvents(watch, POLLIN);
  ASSERT_TRUE(Eventually([&] { return fired == 1; }));
  EXPECT_TRUE(inRoundDuringWork);
  EXPECT_TRUE(Eventually([&] { return boundaries > roundsBefore; }));
  EXPECT_FALSE(board::EventLoop::InRound());
  loop.Stop();
  ::close(fd);
}

}  // namespace
