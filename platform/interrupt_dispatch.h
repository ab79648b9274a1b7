// Connects the vector table to the board's processor.
#pragma once

namespace platform_internal {

// Installs the platform's dispatcher on the current board's processor (once
// per board) and, for a board not seen before, puts the kernel's handlers
// back on every vector.
void BindInterruptsToBoard();

// An interrupt's handler has run: threads pausing in Sleep(0) look again.
void InterruptDelivered();

}  // namespace platform_internal
