// One power-on of the board in its own process: the board with everything
// wired to it, then the platform running the loader.
#pragma once

#include <array>
#include <memory>

#include "board/line/backend.h"
#include "board_program/options.h"

namespace board_program {

// The serial lines, opened once by the parent and kept across power-ons.
using SerialEndpoints = std::array<std::unique_ptr<board::SerialEndpoint>, 2>;  // COM1, COM2

// Runs in the power-on's process and does not return: the power-on ends
// through the board (reset, halt, fault) or when the loader's main returns.
[[noreturn]] void RunPowerOn(const ProgramOptions& options, const SerialEndpoints& lines, int powerOnIndex);

}  // namespace board_program
