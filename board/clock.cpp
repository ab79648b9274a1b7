/*
 * Turns steady-clock time into scaled board time, or reads a counter that a driver moves. NowNanos
 * picks the source, and the coarser readings divide its result. Absolute readings include the
 * start tick while drivenNanos_ leaves it out, so code crossing between them must add or subtract
 * startMicros_. On a driven clock, SleepMicros blocks until AdvanceBy or AdvanceTo has moved the
 * counter far enough.
 */
#include "board/clock.h"

#include <cmath>
#include <thread>

namespace board {
namespace {

constexpr std::uint64_t kNanosPerMicro = 1000;
constexpr std::uint64_t kNanosPerMilli = 1000 * kNanosPerMicro;

thread_local std::uint64_t pausesOfThisThread = 0;

}  // namespace

Clock::Clock(double scale, std::uint32_t tickStart)
    : scale_(std::isfinite(scale) && scale > 0.0 ? scale : 1.0),
      startMicros_(static_cast<std::uint64_t>(tickStart) * 1000u) {}

// At scale 4, 250 host microseconds give 1000 board microseconds. The fraction of a microsecond is
// dropped before the held-back nanoseconds come off.
std::uint64_t Clock::HostNanos() const {
  const auto host = std::chrono::steady_clock::now() - hostStart_;
  const double hostMicros = std::chrono::duration<double, std::micro>(host).count();
  return (startMicros_ + static_cast<std::uint64_t>(hostMicros * scale_)) * kNanosPerMicro - hostHeldBackNanos_.load();
}

void Clock::HoldHostTo(std::uint64_t boardNanos) {
  const std::uint64_t host = HostNanos();
  if (host > boardNanos) hostHeldBackNanos_.fetch_add(host - boardNanos);
}

std::uint64_t Clock::NowNanos() const {
  if (Driven()) return startMicros_ * kNanosPerMicro + drivenNanos_.load();
  return HostNanos();
}

std::uint64_t Clock::NowMicros() const { return NowNanos() / kNanosPerMicro; }

// The narrowing makes the wrap: with tickStart 0xFFFFFFFF, one board millisecond later the 64-bit
// count is 2^32 and this returns 0.
std::uint32_t Clock::NowMs() const {
  return static_cast<std::uint32_t>(NowMicros() / 1000u);
}

std::uint64_t Clock::SincePowerOnMs() const {
  return (NowNanos() - startMicros_ * kNanosPerMicro) / kNanosPerMilli;
}

void Clock::SleepMs(std::uint32_t ms) const {
  SleepMicros(static_cast<std::uint64_t>(ms) * 1000u);
}

void Clock::SleepMicros(std::uint64_t micros) const {
  ++pausesOfThisThread;
  if (!Driven()) {
    std::this_thread::sleep_for(HostSpan(micros));
    return;
  }
  const std::uint64_t until = NowNanos() + micros * kNanosPerMicro;
  std::unique_lock hold(sleepLock_);
  // Registered before the first look at the time, so an advance either sees this sleeper or is
  // seen by its predicate.
  ++sleepers_;
  moved_.wait(hold, [&] { return NowNanos() >= until; });
  --sleepers_;
}

std::uint64_t Clock::PausesOfThisThread() { return pausesOfThisThread; }

void Clock::CountPause() { ++pausesOfThisThread; }

std::chrono::nanoseconds Clock::HostSpan(std::uint64_t boardMicros) const {
  const double nanos = static_cast<double>(boardMicros) * 1000.0 / scale_;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanos));
}

std::chrono::steady_clock::time_point Clock::HostDeadline(std::uint64_t boardMicros) const {
  ++pausesOfThisThread;
  return std::chrono::steady_clock::now() + HostSpan(boardMicros);
}

void Clock::DriveFromProcessor() {
  if (Driven()) return;
  // Board time goes on from the host's reading: the power-on's host-timed
  // part keeps its length, and no timer armed so far falls into the past.
  drivenNanos_.store(HostNanos() - startMicros_ * kNanosPerMicro, std::memory_order_release);
  // Set after the counter: a thread that sees the clock driven must also see its starting value.
  driven_.store(true, std::memory_order_release);
}

void Clock::DriveFromPowerOn() {
  if (Driven()) return;
  drivenNanos_.store(0, std::memory_order_release);
  driven_.store(true, std::memory_order_release);
}

void Clock::AdvanceBy(std::uint64_t nanos) {
  drivenNanos_.fetch_add(nanos);
  WakeSleepers();
}

void Clock::AdvanceTo(std::uint64_t boardNanos) {
  const std::uint64_t start = startMicros_ * kNanosPerMicro;
  if (boardNanos <= start) return;
  const std::uint64_t target = boardNanos - start;
  std::uint64_t now = drivenNanos_.load();
  // A failed exchange reloads now, so the loop ends once another thread has moved time to the
  // target or past it.
  while (target > now && !drivenNanos_.compare_exchange_weak(now, target)) {
  }
  WakeSleepers();
}

// The empty locked section waits out a sleeper that has tested the time but not yet blocked;
// without it the notification could fall in that gap and be lost.
void Clock::WakeSleepers() {
  // The block hook moves time millions of times a second: only a sleeper
  // makes it take the lock. Sequentially consistent on both sides, so that
  // a sleeper that missed the new time is seen here.
  if (sleepers_.load() == 0) return;
  { std::lock_guard hold(sleepLock_); }
  moved_.notify_all();
}

}  // namespace board
