/*
 * Joins the timer to the board's interrupt controller through a callback that holds the controller
 * by reference.
 */
#include "board/pit_port.h"

#include <memory>
#include <utility>

#include "board/pit8254_regs.h"

namespace board {

Pit8254* AttachPit(Board& board) {
  PicPair& pic = board.Pic();
  auto pit = std::make_unique<Pit8254>(board.Loop(), [&pic](bool level) { pic.SetLine(pit::kSystemTimerIrq, level); });
  // Taken first, because the move below leaves pit null.
  Pit8254* raw = pit.get();
  board.Attach(std::move(pit), pit::kBasePort, pit::kPortCount);
  return raw;
}

}  // namespace board
