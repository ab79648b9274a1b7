// The board's start stage for a loader built for the board itself: at
// power-on the board reads C:\Loader.exe (or the whole new loader an
// interrupted replacement left under its ready name, see loader_file.cpp),
// checks it as the loader's update command checks a new loader, places it in
// RAM at the base it was linked for (pe_placement.h), sets up flat protected
// mode (flat_start.h) and runs it on the board's processor until the
// processor stops; that ends the power-on, as a hand-over to firmware does.
//
// The loader's entry is called with interrupts disabled, on a stack in the
// board's start area (start_area.h), with one argument: the address of the
// boot block (board/boot_block.h), which tells its kernel the installed RAM,
// the target information block and the kernel's configuration record. The 8259
// pair is connected to the processor, so interrupts reach the loader once
// its kernel has loaded an IDT and enabled them.
//
// A loader file that is missing or refused stops the board: its screen says
// which file and why, the event log gets "loader-not-started", and the
// power-on ends halted (a reset would read the same drive and fail again).
// A started loader is announced by "loader-start" with its size and CRC-16,
// so two builds can be told apart without the loader printing anything.
//
// Board time is the processor's (board/processor_time.h): it moves with the
// code executed and jumps to the next timer while the processor halts, so a
// run with nothing in host time attached (pacing kClosed) takes only the
// host time its work needs and gives the same events at the same board
// times each time. With a host line or a person at the keyboard (kHostLine)
// it never runs ahead of host time x scale.
#pragma once

#include "board/board.h"
#include "board/processor_time.h"

namespace board_program {

[[noreturn]] void StartLoaderImage(board::Board& board, board::Pacing pacing);

}  // namespace board_program
