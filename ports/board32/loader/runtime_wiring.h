// The runtime library on the kernel: its locks are kernel mutexes, its
// console output goes to the console port, a fatal error is shown and stops
// the processor. Once the kernel runs, before the heap is given memory.
#pragma once

namespace loader_image {

// False when a lock cannot be made.
bool WireRuntime();

}  // namespace loader_image
