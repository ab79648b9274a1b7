#include "board/processor_time.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "board/clock.h"
#include "board/event_loop.h"

namespace board {
namespace {

// While the processor runs without a timer due, the descriptors are still
// looked at this often in board time: a 16-byte receive FIFO at 115,200
// baud fills in about 1.4 ms.
constexpr std::uint64_t kLookNanos = 1'000'000;
// Code alone shows the peer nothing, and a reading of the host's clock costs
// as much as running a short block: blocks are paced this often in board
// time; every port cycle and every round is paced at once.
constexpr std::uint64_t kBlockPaceNanos = 50'000;

}  // namespace

ProcessorTime::ProcessorTime(Clock& clock, EventLoop& loop, TimeDrive drive)
    : clock_(clock), loop_(loop), drive_(drive) {}

void ProcessorTime::TakeOver() {
  clock_.DriveFromProcessor();
  loop_.HandOver();
  nextLook_ = clock_.NowNanos() + kLookNanos;
}

void ProcessorTime::Block(std::uint32_t bytes) {
  clock_.AdvanceBy(bytes * drive_.nanosPerCodeByte);
  if (clock_.NowNanos() >= nextPace_) Pace();
}

void ProcessorTime::PortCycle() {
  clock_.AdvanceBy(drive_.nanosPerPortCycle);
  Pace();
}

bool ProcessorTime::RoundDue() const { return clock_.NowNanos() >= std::min(loop_.NextDue(), nextLook_); }

void ProcessorTime::RunRound() {
  Pace();
  loop_.RunRound();
  nextLook_ = clock_.NowNanos() + kLookNanos;
}

void ProcessorTime::Idle() {
  const std::uint64_t due = loop_.NextDue();
  if (due <= clock_.NowNanos()) {
    RunRound();
    return;
  }
  if (!Paced()) {
    // Nothing happens on the board before the next timer: go there at once.
    // With none armed, only another thread or a descriptor can wake it.
    if (due == EventLoop::kNever) {
      loop_.WaitForWork(EventLoop::kForever, due);
    } else {
      clock_.AdvanceTo(due);
    }
    RunRound();
    return;
  }
  // Paced, a halt lasts in host time what it lasts in board time: board
  // time follows the host up to the deadline. Of a lag behind the host (a
  // busy host, code being translated, the power-on's set-up) only
  // kMostCatchUpNanos is made up here; made up whole, the halt would end at
  // once, and a wait the loader gives its peer would shrink to nothing
  // after a long enough stall.
  clock_.HoldHostTo(clock_.NowNanos() + kMostCatchUpNanos);
  const std::uint64_t host = clock_.HostNanos();
  if (due > host) {
    const std::chrono::nanoseconds wait =
        due == EventLoop::kNever
            ? EventLoop::kForever
            : std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(due - host) / clock_.Scale()));
    loop_.WaitForWork(wait, due);
  }
  clock_.AdvanceTo(std::min(due, clock_.HostNanos()));
  RunRound();
}

void ProcessorTime::Wake() { loop_.Wake(); }

void ProcessorTime::Pace() {
  if (!Paced()) return;
  nextPace_ = clock_.NowNanos() + kBlockPaceNanos;
  for (;;) {
    const std::uint64_t now = clock_.NowNanos();
    const std::uint64_t host = clock_.HostNanos();
    if (now <= host) return;
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(now - host) / clock_.Scale())));
  }
}

}  // namespace board
