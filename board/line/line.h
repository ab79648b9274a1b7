// A serial line of the board: the cable between one of its UARTs and whoever
// is at the other end (the technician's tool, a test, nobody). A line carries
// bytes both ways at its baud rate in board time, may be given the faults of
// a bad cable, and outlives the board's resets, as a real cable does.
//
//   setting.h  what is at the other end, as the command line names it (pty,
//              Unix or TCP socket, an inherited descriptor, none), and the
//              line's options: strict overruns, a log, faults, their seed
//   backend.h  the host end: opened once by the supervising process, before
//              the first power-on, so the host keeps its line across resets
//   pump.h     one power-on's back-end: moves bytes between that host end and
//              one UART (board/uart16550.h), through the faults
//   faults.h   flipped bits, lost bytes and pulled-cable spans, each direction
//              on its own and repeatable from a seed
//   pacer.h    the line's timing: where each byte starts and ends, so bytes go
//              back to back at the baud rate however late a thread wakes
//
// Who uses it: the UART model paces its bytes with pacer.h and takes a
// back-end from backend.h; the board program opens each COM port's setting;
// the transfer benchmark's relay paces another program's bytes with the same
// pacer, so the two are timed by the same arithmetic.
#pragma once

#include "board/line/backend.h"
#include "board/line/faults.h"
#include "board/line/pacer.h"
#include "board/line/pump.h"
#include "board/line/setting.h"
