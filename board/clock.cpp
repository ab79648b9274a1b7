#include "board/clock.h"

#include <cmath>
#include <thread>

namespace board {
namespace {

thread_local std::uint64_t pausesOfThisThread = 0;

}  // namespace

Clock::Clock(double scale, std::uint32_t tickStart)
    : scale_(std::isfinite(scale) && scale > 0.0 ? scale : 1.0),
      startMicros_(static_cast<std::uint64_t>(tickStart) * 1000u) {}

std::uint64_t Clock::NowMicros() const {
  const auto host = std::chrono::steady_clock::now() - hostStart_;
  const double hostMicros = std::chrono::duration<double, std::micro>(host).count();
  return startMicros_ + static_cast<std::uint64_t>(hostMicros * scale_);
}

std::uint32_t Clock::NowMs() const {
  return static_cast<std::uint32_t>(NowMicros() / 1000u);
}

void Clock::SleepMs(std::uint32_t ms) const {
  SleepMicros(static_cast<std::uint64_t>(ms) * 1000u);
}

void Clock::SleepMicros(std::uint64_t micros) const {
  ++pausesOfThisThread;
  std::this_thread::sleep_for(HostSpan(micros));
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

}  // namespace board
