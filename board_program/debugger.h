// The debugger's server in a power-on's process (--gdb).
#pragma once

#include "board_program/events.h"
#include "board_program/options.h"

namespace board_program {

// Hands the processor's runs to a server on options.gdbListener, which lives
// as long as the process. The watch tells a connected client when the
// firmware resets the board under it.
[[nodiscard]] FirmwareWatch ServeDebugger(const ProgramOptions& options);

}  // namespace board_program
