// The timing of one direction of a serial line, in nanoseconds of whatever
// clock the owner keeps (board time for the UART model). Bytes are placed on
// a schedule, not timed from when a thread got round to them: a byte the
// sender had ready starts where the one before ended, so a late thread never
// leaves a gap on the line, and a byte offered to an idle line starts when
// it is offered.
#pragma once

#include <cstdint>

namespace board {

// A run of bytes that crossed the line back to back: the start bit of its
// first byte, the stop bit of its last. A byte that starts later than the one
// before ended begins a new run.
struct LineRun {
  std::uint64_t beginNanos = 0;
  std::uint64_t endNanos = 0;
  std::uint64_t bytes = 0;
};

class LinePacer {
 public:
  // One character on a line: halfBits half bit times (start, data, parity
  // and stop bits, counted in halves so that 1.5 stop bits stay exact), each
  // bit clocksPerBit cycles of a clockHz clock, to the nearest nanosecond.
  [[nodiscard]] static std::uint64_t CharacterNanos(std::uint64_t halfBits, std::uint64_t clocksPerBit,
                                                    std::uint64_t clockHz);

  // Idle, nothing sent yet.
  void Reset() { *this = LinePacer{}; }

  // A byte ready at nowNanos: it starts where the byte before ended, or at
  // nowNanos when the line went idle before it. Returns its stop bit.
  std::uint64_t Offer(std::uint64_t nowNanos, std::uint64_t characterNanos);
  // A byte whose start the owner's own schedule fixed. Returns its stop bit.
  std::uint64_t StartAt(std::uint64_t startNanos, std::uint64_t characterNanos);
  // The sender has nothing more for now: the next byte starts when offered.
  void Idle() { idle_ = true; }
  // The byte on the line was held back and goes out whole, ending at
  // endNanos; it alone makes the run.
  void RestartAt(std::uint64_t endNanos, std::uint64_t characterNanos);

  // The stop bit of the last byte placed (0 before any).
  [[nodiscard]] std::uint64_t FreeAt() const { return freeAt_; }
  [[nodiscard]] const LineRun& Run() const { return run_; }

 private:
  void Extend(std::uint64_t startNanos, std::uint64_t endNanos);

  std::uint64_t freeAt_ = 0;
  bool idle_ = true;
  LineRun run_;
};

}  // namespace board
