// mr417-board --try IMAGE: one boot of an image as a verdict for a script or
// a CI job. The image (sealed on the fly when it carries no trailer) goes
// into both firmware slots of a scratch drive, a copy of --drive when one is
// given, and the board boots it once with nobody at COM1. What happened is
// read back from the board's own event log and screen.
#pragma once

#include "board_program/options.h"

namespace board_program {

// Returns kExitTryConfirmed, kExitTryFailed or kExitTryUsage.
[[nodiscard]] int RunTry(const ProgramOptions& options);

}  // namespace board_program
