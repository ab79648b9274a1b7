#include "board/pit8254.h"

#include "board/io_bus.h"

namespace board {
namespace {

constexpr std::uint64_t kNanosPerSecond = 1000000000;
constexpr int kBitsPerByte = 8;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr int kSystemTimer = 0;  // the counter whose output is wired to IRQ 0

bool Periodic(std::uint8_t mode) { return mode == pit::kModeRateGenerator || mode == pit::kModeSquareWave; }
bool Counts(std::uint8_t mode) { return Periodic(mode) || mode == pit::kModeTerminalCount; }

// Whole input clocks in a span of board time; split by seconds so that
// hours of board time do not overflow.
std::uint64_t ClocksIn(std::uint64_t nanos) {
  return (nanos / kNanosPerSecond) * pit::kInputClockHz +
         (nanos % kNanosPerSecond) * pit::kInputClockHz / kNanosPerSecond;
}

// The first board nanosecond by which `clocks` input clocks have passed.
std::uint64_t NanosFor(std::uint64_t clocks) {
  const std::uint64_t rest = clocks % pit::kInputClockHz;
  return (clocks / pit::kInputClockHz) * kNanosPerSecond +
         (rest * kNanosPerSecond + pit::kInputClockHz - 1) / pit::kInputClockHz;
}

// The count a counting counter holds `clocks` after it was loaded with n.
std::uint32_t ValueAfter(std::uint8_t mode, std::uint32_t n, std::uint64_t clocks) {
  // Terminal count: n, n - 1, ..., 0, and on past 0 through 0xFFFF, one a
  // clock, until a new count is written.
  if (mode == pit::kModeTerminalCount) return static_cast<std::uint16_t>(n - clocks);
  const auto c = static_cast<std::uint32_t>(clocks % n);
  if (mode == pit::kModeRateGenerator) return n - c;  // n, n - 1, ..., 1, then n again
  // Square wave: down by two each clock, twice a period. An even count runs
  // n, n - 2, ..., 2 in each half; an odd one n - 1, ..., 0 while the output
  // is high (one clock longer) and n - 1, ..., 2 while it is low.
  const std::uint32_t high = (n + 1) / 2;
  const std::uint32_t start = n % 2 == 0 ? n : n - 1;
  return start - 2 * (c < high ? c : c - high);
}

}  // namespace

Pit8254::Pit8254(EventLoop& loop, IrqLine irq) : loop_(loop), irq_(std::move(irq)) {
  timer_ = loop_.AddTimer([this] { Edge(); });
}

Pit8254::~Pit8254() { loop_.Remove(timer_); }

std::uint8_t Pit8254::Read8(std::uint16_t offset) {
  if (offset >= pit::kCounterCount) return IoBus::kOpenBus;
  std::lock_guard hold(lock_);
  return ReadCount(offset);
}

void Pit8254::Write8(std::uint16_t offset, std::uint8_t value) {
  std::lock_guard hold(lock_);
  if (offset == pit::kControl) {
    WriteControl(value);
  } else if (offset < pit::kCounterCount) {
    WriteCount(offset, value);
  }
}

void Pit8254::WriteControl(std::uint8_t value) {
  const int index = (value & pit::kSelectMask) >> pit::kSelectShift;
  if (index == pit::kSelectReadBack) return;
  Counter& counter = counters_[index];
  const std::uint8_t access = (value & pit::kAccessMask) >> pit::kAccessShift;
  if (access == pit::kAccessLatch) {
    // A second latch before the first is read changes nothing.
    if (!counter.latched) counter.latched = ValueNow(counter);
    return;
  }
  if (value & pit::kBcd) return;
  std::uint8_t mode = (value & pit::kModeMask) >> pit::kModeShift;
  if (mode >= pit::kModeAliasFirst) mode &= ~pit::kModeAliasBit;
  // A new control word stops the counter until its count is written.
  counter = Counter{};
  counter.access = access;
  counter.mode = mode;
  if (index == kSystemTimer) ArmNextEdge();
}

void Pit8254::WriteCount(int index, std::uint8_t value) {
  Counter& counter = counters_[index];
  switch (counter.access) {
    case pit::kAccessLow:
      Load(index, value);
      return;
    case pit::kAccessHigh:
      Load(index, static_cast<std::uint32_t>(value) << kBitsPerByte);
      return;
    case pit::kAccessLowHigh:
      if (!counter.writeHigh) {
        counter.lowWritten = value;
        counter.writeHigh = true;
        return;
      }
      counter.writeHigh = false;
      Load(index, counter.lowWritten | (static_cast<std::uint32_t>(value) << kBitsPerByte));
      return;
    default:
      return;  // no control word yet: the counter takes no count
  }
}

void Pit8254::Load(int index, std::uint32_t written) {
  Counter& counter = counters_[index];
  counter.count = written == 0 ? pit::kMaxCount : written;
  counter.loadedAt = loop_.NowNanos();
  counter.counting = Counts(counter.mode) && (!Periodic(counter.mode) || counter.count >= pit::kMinPeriodicCount);
  if (index != kSystemTimer) return;
  edgesSinceLoad_ = 0;
  ArmNextEdge();
}

std::uint8_t Pit8254::ReadCount(int index) {
  Counter& counter = counters_[index];
  const std::uint16_t value = counter.latched ? *counter.latched : ValueNow(counter);
  bool high = counter.access == pit::kAccessHigh;
  bool done = true;  // the whole value has been read
  if (counter.access == pit::kAccessLowHigh) {
    high = counter.readHigh;
    done = counter.readHigh;
    counter.readHigh = !counter.readHigh;
  }
  if (done) counter.latched.reset();
  return static_cast<std::uint8_t>((high ? value >> kBitsPerByte : value) & kByteMask);
}

std::uint16_t Pit8254::ValueNow(const Counter& counter) const {
  if (!counter.counting) return static_cast<std::uint16_t>(counter.count);
  const std::uint64_t clocks = ClocksIn(loop_.NowNanos() - counter.loadedAt);
  return static_cast<std::uint16_t>(ValueAfter(counter.mode, counter.count, clocks));  // 65,536 reads as 0
}

std::uint64_t Pit8254::EdgeNanos(std::uint64_t edge) const {
  const Counter& counter = counters_[kSystemTimer];
  return counter.loadedAt + NanosFor(edge * counter.count);
}

bool Pit8254::EdgeAhead() const {
  const Counter& counter = counters_[kSystemTimer];
  // Mode 0's output rises once, when the count first runs out.
  return counter.counting && (Periodic(counter.mode) || edgesSinceLoad_ == 0);
}

void Pit8254::ArmNextEdge() {
  // A clock's tick is on time or it is no clock.
  loop_.Arm(timer_, EdgeAhead() ? EdgeNanos(edgesSinceLoad_ + 1) : EventLoop::kNever, EventLoop::Sharing::kOnTime);
}

void Pit8254::Edge() {
  std::lock_guard hold(lock_);
  Counter& counter = counters_[kSystemTimer];
  if (!EdgeAhead()) return;
  if (EdgeNanos(edgesSinceLoad_ + 1) <= loop_.NowNanos()) {
    ++edgesSinceLoad_;
    ++ticks_;
    if (irq_) {
      irq_(true);
      irq_(false);
    }
    // Every kInputClockHz edges are exactly `count` seconds: move the schedule's
    // start on by as much, so the products stay small however long it runs.
    if (edgesSinceLoad_ >= pit::kInputClockHz) {
      edgesSinceLoad_ -= pit::kInputClockHz;
      counter.loadedAt += counter.count * kNanosPerSecond;
    }
  }
  // The next edge; if it is due already, the loop's next round gives it.
  ArmNextEdge();
}

std::uint64_t Pit8254::Ticks() const {
  std::lock_guard hold(lock_);
  return ticks_;
}

std::uint64_t Pit8254::NextTickNanos() const {
  std::lock_guard hold(lock_);
  return EdgeAhead() ? EdgeNanos(edgesSinceLoad_ + 1) : EventLoop::kNever;
}

}  // namespace board
