// Wiring a standard port onto a board: the UART answers at the port's base,
// drives the port's 8259 line, and talks to the given back-end.
#pragma once

#include <memory>

#include "board/board.h"
#include "board/uart16550.h"

namespace board {

// The fixed configuration of port number 1 (COM1) or 2 (COM2), else null.
[[nodiscard]] const UartConfig* FindUartPort(int number);

// Builds the UART of port number (1 or 2), attaches it to board and connects
// backend (null: an idle line). Returns the UART, which the board owns; null
// for a number without a port.
Uart16550* AttachUart(Board& board, int number, std::unique_ptr<UartBackend> backend);

}  // namespace board
