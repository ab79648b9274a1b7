// Processor faults (divide error, bad memory access) on loader threads.
#pragma once

// Runs body(argument) under a guard. Returns 0 when body returned, 1 when a
// processor fault on the calling thread abandoned it. Faults outside any guard
// end the power-on as an unhandled fault; with an empty descriptor table they
// shut the processor down and the board resets.
int RunFaultGuarded(void (*body)(void* argument), void* argument);
