// A --try boot, in the power-on's process: the screen goes to a file and
// nobody types, the hand-over and the confirmation are logged with their
// board time, and the power-on ends at the confirmation or at the deadline
// in board time, whichever comes first.
#pragma once

#include <string>

#include "board_program/events.h"
#include "board_program/options.h"

namespace board {
class Board;
}

namespace board_program {

// The scratch folder's files that the boot leaves for the verdict.
inline constexpr char kTryEventsFile[] = "events.jsonl";
inline constexpr char kTryScreenFile[] = "screen.txt";
inline constexpr char kTryDriveFolder[] = "drive";

// Before the board is made: standard input from nothing, the screen to the
// scratch folder's screen file.
void RedirectTryTerminal(const std::string& scratchDir);

// Once the board is made.
[[nodiscard]] FirmwareWatch WatchTryBoot(board::Board& board, const ProgramOptions& options);

}  // namespace board_program
