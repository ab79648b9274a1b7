// The C heap over the regions given with rtl_heap_add_region (hooks.h).
//
// First fit over one free list kept in address order, so that a freed block
// merges with a free neighbour on either side at once, and memory handed
// back in any order ends as the blocks it started as. Every block begins
// with an 8-byte header, and sizes are multiples of 8, so every pointer
// returned is 8-byte aligned. Out of memory gives null; the heap lock hooks
// (hooks.h) serialise every call.
#pragma once

#include <cstddef>

extern "C" {

void* malloc(std::size_t size);
void free(void* pointer);
void* calloc(std::size_t count, std::size_t size);
// Shrinks in place; grows in place into a free block right behind, else
// moves. Null (and the old block untouched) when there is no room or the
// pointer is no block in use; a size of 0 frees the block and gives null.
void* realloc(void* pointer, std::size_t size);

}  // extern "C"
