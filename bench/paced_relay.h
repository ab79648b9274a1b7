// One direction of a serial line between two programs: bytes read from one
// descriptor are written to the other no faster than the line's byte rate,
// on the same schedule the board's UART keeps (board/line/pacer.h), in the
// time of a board clock (so a time scale shortens the run as it does the
// board's). It takes little ahead of the line, so a writer that runs faster
// than the line is held back as a real line holds it.
#pragma once

#include <cstdint>
#include <deque>

#include "board/clock.h"
#include "board/line/pacer.h"

namespace bench {

class PacedRelay {
 public:
  PacedRelay(int from, int to, const board::Clock& clock, std::uint64_t characterNanos);
  // Until `from` ends and everything read has been written; then closes `to`.
  void Run();
  [[nodiscard]] std::uint64_t Bytes() const { return bytes_; }

 private:
  [[nodiscard]] std::uint64_t NowNanos() const;
  bool WriteDue();  // false when the reader went away
  void WaitForInputOrDue(bool& ended);

  const int from_;
  const int to_;
  const board::Clock& clock_;
  const std::uint64_t characterNanos_;
  struct Byte {
    std::uint8_t value;
    std::uint64_t endNanos;  // its stop bit, board time
  };
  std::deque<Byte> pending_;  // read, not yet through the line
  board::LinePacer pacer_;
  std::uint64_t bytes_ = 0;
};

// One 8N1 character at 115,200 baud, as the UART model times it.
[[nodiscard]] std::uint64_t Character115200Nanos();

}  // namespace bench
