// Board time driven by the board's processor instead of the host clock. The
// processor's work moves it on: every block of code it is about to execute
// costs board time by its size, every port cycle a bus cycle's time. A HLT
// that waits for an interrupt jumps it straight to the next armed timer.
// The board's timed work (the loop's timers) then runs on the processor's
// own thread, at block boundaries, as soon as board time has reached it, and
// the interrupts it raises are taken right after. Two runs of the same code
// with the same input so give the same events at the same board times,
// however busy the host is: a starved run only takes longer.
//
// The one input this cannot order is what comes from the host's
// descriptors (a serial line, a terminal): the loop's watches. They are
// looked at on the processor's thread too, in the rounds it runs (at its
// timers, at least once a board millisecond while it runs, and while it
// halts), so that no device's work ever runs beside the processor; what
// they bring lands at whatever board time the round has.
//
// Pacing: with a host line attached, board time must not run ahead of host
// time (times the clock's scale), or the peer at the other end would see
// the board answer faster than the line allows. Paced, the processor sleeps
// when its work got ahead, and a halt waits in host time for the next timer
// or a descriptor. A board that fell behind (starved, translating code,
// setting the power-on up) makes up at most kMostCatchUpNanos of the lag in a
// halt and stays behind by the rest, so that a wait the loader gives its
// peer (a second for the greeting's answer) shrinks in host time by no more
// than that; a board that works between frequent halts (a transfer) still
// keeps up with its line. Closed (no pacing), a run takes only the host time its
// work needs.
//
// Board time goes on from the host's reading at the take-over, so timers
// armed before it keep their places. From then on nothing moves it but the
// processor: while no run is in progress (before it, after its end, at a
// debugger's stop) board time stands still, no timer runs and the
// descriptors are not looked at; a thread that sleeps in board time
// (Clock::SleepMs) waits for the processor too. Threads that bring input
// (a keyboard) raise lines or arm timers as before: either wakes a halt.
//
// Using it (the processor does all of this through X86Cpu::DriveBoardTime):
//   ProcessorTime time(board.Clock(), board.Loop(), {.pacing = Pacing::kHostLine});
//   time.TakeOver();            // on the thread that runs the processor
//   ... per block: Block(bytes); per port cycle: PortCycle();
//   ... when RoundDue(): RunRound(); while halted: Idle() until woken.
#pragma once

#include <cstdint>

namespace board {

class Clock;
class EventLoop;

enum class Pacing : std::uint8_t {
  kClosed,    // no peer in host time: board time as fast as the work goes
  kHostLine,  // a host line is attached: never ahead of host time x scale
};

// About a few hundred million average (three-byte) instructions a board
// second: near what the engine itself manages, so that paced runs rarely
// sleep and closed ones keep board time close to what they took. Per byte
// rather than per block, since the block hook gives the size for free and a
// long block is more work than a short one.
inline constexpr std::uint64_t kBoardNanosPerCodeByte = 1;
// An IN or OUT on the board's ISA-like bus takes about a microsecond, so a
// program that polls a port sees board time pass as on the bus.
inline constexpr std::uint64_t kBoardNanosPerPortCycle = 1000;
// Paced: the most board time a halt may pass faster than the host's clock
// to make up a lag. A twentieth of the loader's shortest wait for its peer.
inline constexpr std::uint64_t kMostCatchUpNanos = 50'000'000;

struct TimeDrive {
  Pacing pacing = Pacing::kClosed;
  std::uint64_t nanosPerCodeByte = kBoardNanosPerCodeByte;
  std::uint64_t nanosPerPortCycle = kBoardNanosPerPortCycle;
};

class ProcessorTime {
 public:
  ProcessorTime(Clock& clock, EventLoop& loop, TimeDrive drive);
  ProcessorTime(const ProcessorTime&) = delete;
  ProcessorTime& operator=(const ProcessorTime&) = delete;

  // On the thread that runs the processor, before each run: the clock stops
  // following the host (the first time) and the loop's rounds run here.
  void TakeOver();

  // The processor's work, on its thread.
  void Block(std::uint32_t bytes);
  void PortCycle();

  // Whether a round is due before the next block: a timer's deadline has
  // come, or the descriptors have not been looked at for a while.
  [[nodiscard]] bool RoundDue() const;
  void RunRound();

  // One step of a halt's wait for an interrupt: runs what is due, moves
  // board time on to the next timer (paced: as far as the host allows) or
  // waits for a descriptor or Wake(). The caller looks at the controller
  // after each step.
  void Idle();
  // From any thread: a halted processor's Idle() returns.
  void Wake();

  [[nodiscard]] const TimeDrive& Drive() const { return drive_; }

 private:
  // Paced: sleeps until the host has caught up with board time.
  void Pace();
  [[nodiscard]] bool Paced() const { return drive_.pacing == Pacing::kHostLine; }

  Clock& clock_;
  EventLoop& loop_;
  TimeDrive drive_;
  std::uint64_t nextLook_ = 0;  // board time by which the descriptors are looked at again
  std::uint64_t nextPace_ = 0;  // board time by which blocks alone are paced again
};

}  // namespace board
