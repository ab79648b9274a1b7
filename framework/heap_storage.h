// Heap storage of the framework's containers and records, in one place so that
// a failed allocation can be produced on demand: every owner has to keep
// running without its storage, and that path is only trustworthy when tested.
#pragma once

#include <cstddef>

namespace framework {

// `bytes` of heap storage aligned for any scalar, or null when the heap has none.
[[nodiscard]] void* AllocateStorage(std::size_t bytes);
void FreeStorage(void* storage);  // null is ignored

// Fault injection: the next `count` calls of AllocateStorage return null
// (0 ends it). Process-wide; meant for tests.
void FailNextAllocations(int count);

}  // namespace framework
