// The 8254 programmable interval timer of a PC: three 16-bit down counters
// on a 1,193,182 Hz clock, programmed through a control word (pit8254_regs.h
// names every field). Counter 0's output drives the 8259's line 0.
//
// What is modelled: the control word (counter, access mode, counting mode;
// a word asking for BCD counting is refused, the read-back command ignored),
// the counter latch command, reading and writing counts in every access
// mode, and modes 2 (rate generator) and 3 (square wave). In both, counter 0
// raises IRQ 0 once a period, at the rising edge of its output, which the
// model gives as a raise then a lower of the line (the 8259 latches edges).
// Another mode leaves its counter idle: the count written reads back
// unchanged and the output never moves.
//
// The model keeps no thread and no running counters: a count is a schedule
// from the moment it was written, in board time, and reading a counter
// works its value out from the board's clock. Counter 0's edges are timers
// on the board's event loop, one an edge; when the loop runs late, each
// edge that is due still comes, in order, one a round of the loop, so a
// processor that takes its interrupts at the loop's boundary misses none.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "board/event_loop.h"
#include "board/io_device.h"
#include "board/pit8254_regs.h"

namespace board {

class Pit8254 final : public IoDevice {
 public:
  using IrqLine = std::function<void(bool level)>;

  // irq receives counter 0's edges (on the loop's thread, with the timer's
  // lock held: it must not call back into the timer).
  Pit8254(EventLoop& loop, IrqLine irq);
  ~Pit8254() override;  // waits for an edge in progress
  Pit8254(const Pit8254&) = delete;
  Pit8254& operator=(const Pit8254&) = delete;

  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;

  // Counter 0's edges given so far, and the board time of the next one
  // (EventLoop::kNever while it does not count).
  [[nodiscard]] std::uint64_t Ticks() const;
  [[nodiscard]] std::uint64_t NextTickNanos() const;

 private:
  struct Counter {
    std::uint8_t access = 0;
    std::uint8_t mode = 0;
    std::uint32_t count = 0;        // the count written, 1..65536
    bool counting = false;          // a counting mode with a legal count
    std::uint64_t loadedAt = 0;     // board nanoseconds: when the count was written (moved on in whole periods)
    bool writeHigh = false;         // low then high access: the high byte comes next
    std::uint8_t lowWritten = 0;
    bool readHigh = false;          // low then high access: the high byte is read next
    std::optional<std::uint16_t> latched;
  };

  void WriteControl(std::uint8_t value);
  void WriteCount(int index, std::uint8_t value);
  std::uint8_t ReadCount(int index);
  void Load(int index, std::uint32_t written);
  // The counter's value now (with lock_ held).
  [[nodiscard]] std::uint16_t ValueNow(const Counter& counter) const;
  // Board time of counter 0's edge number `edge` since its count was loaded.
  [[nodiscard]] std::uint64_t EdgeNanos(std::uint64_t edge) const;
  [[nodiscard]] bool EdgeAhead() const;  // counter 0 will raise IRQ 0 again (with lock_ held)
  void ArmNextEdge();  // with lock_ held
  void Edge();         // the timer's work

  EventLoop& loop_;
  IrqLine irq_;
  mutable std::mutex lock_;
  std::array<Counter, pit::kCounterCount> counters_{};
  std::uint64_t edgesSinceLoad_ = 0;  // counter 0
  std::uint64_t ticks_ = 0;
  EventLoop::Id timer_ = 0;
};

}  // namespace board
