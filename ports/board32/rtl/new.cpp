// Global operator new and delete over the C heap.
//
// The loader is built without exceptions, so a plain new cannot throw
// std::bad_alloc; and returning null from it would be worse than stopping,
// since the compiler assumes a plain new never gives null and the loader
// uses its result at once. A plain new that finds no memory therefore ends
// the program through rtl_fatal (hooks.h). The loader's allocations that may
// fail (image buffers, the file receiver, the COM port) use new (std::nothrow),
// which gives null as the C heap does.
#include <new>

#include "ports/board32/rtl/heap.h"
#include "ports/board32/rtl/hooks.h"

namespace std {
const nothrow_t nothrow{};
}  // namespace std

namespace {

void* AllocateOrStop(std::size_t size) {
  void* block = malloc(size);
  if (block == nullptr) rtl_fatal("out of memory");
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrStop(size); }
void* operator new[](std::size_t size) { return AllocateOrStop(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return malloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return malloc(size); }

void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { free(block); }

// A pure virtual function called during construction or destruction: a
// fault of the program, which cannot go on.
extern "C" void __cxa_pure_virtual() { rtl_fatal("pure virtual call"); }
