// The heap's memory, from the regions the loader names at its start (its
// memory-region callback, asked as the kernel asks it at power-on), less
// the image and the thread stacks.
#pragma once

namespace loader_image {

using MemoryRegionCallback = int (*)(int index, unsigned* base, unsigned* length);

// Hands the heap every piece; returns how many regions the callback named.
int GiveHeapTheRegions(MemoryRegionCallback callback);

}  // namespace loader_image

// The runtime library's heap takes memory this way.
extern "C" void rtl_heap_add_region(void* base, unsigned long bytes);
