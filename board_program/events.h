// Events the board program adds to the board's own: each beep of the
// speaker, and what a started firmware prints and confirms.
#pragma once

namespace board {
class Board;
}

namespace board_program {

// Attaches the firmware services device on the board's back-end, with
// "firmware-output" and "firmware-confirmation" events on top.
void AttachReportingFirmwareServices(board::Board& board);

// A "beep" event for every beep the speaker starts, as it starts.
void ReportBeeps(board::Board& board);

}  // namespace board_program
