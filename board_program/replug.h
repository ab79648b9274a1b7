// A serial adapter powered by the board (a pty line's unplug=): it vanishes
// at each reset and is back before the next power-on, so that the greeting of
// that power-on meets a terminal that opened the device anew.
#pragma once

#include "board_program/power_on.h"

namespace board_program {

// In the supervisor between two power-ons (RunPowerCycles' betweenPowerOns):
// unplugs and re-plugs every line that asks for it, on the schedule of board
// seconds its setting gives, paced by timeScale. False when a stop signal
// came or a pty could not be made again (said on standard error).
[[nodiscard]] bool ReplugBetweenPowerOns(const SerialEndpoints& lines, double timeScale);

// Whether any line asks to be unplugged at resets.
[[nodiscard]] bool AnyLineUnplugs(const SerialEndpoints& lines);

}  // namespace board_program
