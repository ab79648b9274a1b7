// Events the board program adds to the board's own: each beep of the
// speaker, and what a started firmware prints and confirms.
#pragma once

#include <functional>

#include "board/power.h"

namespace board {
class Board;
}

namespace board_program {

// Who else hears of what the firmware does through its services.
struct FirmwareWatch {
  std::function<void()> confirmed;                     // after its confirmation is written
  std::function<void(board::PowerEnd end)> powerEnds;  // before it ends the power-on (a reset)
};

// Attaches the firmware services device on the board's back-end, with
// "firmware-output" and "firmware-confirmation" events on top.
void AttachReportingFirmwareServices(board::Board& board, FirmwareWatch watch = {});

// A "beep" event for every beep the speaker starts, as it starts.
void ReportBeeps(board::Board& board);

}  // namespace board_program
