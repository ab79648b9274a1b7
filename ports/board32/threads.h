// The thread pool and the stacks it hands out. Stacks come from one region
// the start stage gives the kernel, cut into equal slots: no allocator, no
// fragmentation, and a stack never outlives its thread.
#pragma once

#include <cstdint>

#include "ports/board32/thread.h"

namespace kernel {

inline constexpr int kThreadSlots = 16;
// Every thread gets a whole slot of this many bytes, whatever it asked for
// (0 included); the loader's largest task stack is 72 KiB (the file
// receiver keeps its block buffer there), the next power of two above it.
inline constexpr std::uint32_t kStackSlotBytes = 128 * 1024;

[[nodiscard]] Thread* ThreadTable();
// The first thread is the caller of KernelStart, on the stack it came with.
Thread* AdoptFirstThread();
void SetStackRegion(std::uint32_t base, std::uint32_t size);
// The end of a thread whose routine returned: its exit code, its mutexes
// given up, its waiters woken.
[[noreturn]] void ExitCurrentThread(std::uint32_t code);

}  // namespace kernel
