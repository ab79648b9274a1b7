// Wiring the interval timer onto a board: the 8254 answers at the PC's
// ports 0x40..0x43 and its counter 0 drives the 8259's line 0. A board has
// none unless a program attaches one: the loader on the host keeps its
// clock without it.
#pragma once

#include "board/board.h"
#include "board/pit8254.h"

namespace board {

// Builds the timer on board's loop, attaches it and wires IRQ 0. Returns
// the timer, which the board owns.
Pit8254* AttachPit(Board& board);

}  // namespace board
