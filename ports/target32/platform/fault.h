// Guard against processor faults, over the kernel's exception handling.
#pragma once

// 0 when body returned, 1 when a processor fault abandoned it.
int RunFaultGuarded(void (*body)(void* argument), void* argument);
