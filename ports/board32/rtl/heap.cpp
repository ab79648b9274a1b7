// The heap of heap.h. Invariants, checked where a wrong pointer could break
// them: the free list is in increasing address order and no two blocks on it
// touch (they would have been merged); a block in use carries kUsedTag where
// a free block keeps its link, so free() of a pointer that is not a block in
// use, or of one already freed, is refused instead of corrupting the list.
#include "ports/board32/rtl/heap.h"

#include <cstdint>

#include "ports/board32/rtl/c_library.h"
#include "ports/board32/rtl/hooks.h"

namespace {

constexpr std::size_t kAlignment = 8;

struct alignas(kAlignment) Header {
  std::size_t size;    // the whole block, header included
  std::uintptr_t link; // free: the next free block (0 at the end); in use: kUsedTag
};
static_assert(sizeof(Header) == kAlignment, "the payload starts 8-aligned right behind its header");

constexpr std::uintptr_t kUsedTag = 0x55534544;  // "USED"
constexpr std::size_t kMinimumBlock = sizeof(Header) + kAlignment;

constinit Header* freeList = nullptr;

class HeapLock {
 public:
  HeapLock() { rtl_lock_heap(); }
  ~HeapLock() { rtl_unlock_heap(); }
  HeapLock(const HeapLock&) = delete;
  HeapLock& operator=(const HeapLock&) = delete;
};

Header* Next(const Header* block) { return reinterpret_cast<Header*>(block->link); }
void SetNext(Header* block, Header* next) { block->link = reinterpret_cast<std::uintptr_t>(next); }
Header* After(Header* block) { return reinterpret_cast<Header*>(reinterpret_cast<char*>(block) + block->size); }
Header* HeaderOf(void* payload) { return static_cast<Header*>(payload) - 1; }

// The block size for a request; 0 when the request cannot be met at all.
std::size_t BlockSize(std::size_t request) {
  if (request > SIZE_MAX - sizeof(Header) - kAlignment) return 0;
  const std::size_t size = (request + sizeof(Header) + kAlignment - 1) & ~(kAlignment - 1);
  return size < kMinimumBlock ? kMinimumBlock : size;
}

// Cuts block to size when the rest makes a block of its own; returns the
// rest (not on any list), or null.
Header* SplitOff(Header* block, std::size_t size) {
  if (block->size - size < kMinimumBlock) return nullptr;
  auto* rest = reinterpret_cast<Header*>(reinterpret_cast<char*>(block) + size);
  rest->size = block->size - size;
  block->size = size;
  return rest;
}

// Puts a block on the free list in address order and merges it with the
// free blocks it touches.
void Release(Header* block) {
  Header* previous = nullptr;
  Header* next = freeList;
  while (next != nullptr && next < block) {
    previous = next;
    next = Next(next);
  }
  SetNext(block, next);
  if (next != nullptr && After(block) == next) {
    block->size += next->size;
    SetNext(block, Next(next));
  }
  if (previous == nullptr) {
    freeList = block;
  } else if (After(previous) == block) {
    previous->size += block->size;
    SetNext(previous, Next(block));
  } else {
    SetNext(previous, block);
  }
}

Header* Take(std::size_t size) {
  Header* previous = nullptr;
  for (Header* block = freeList; block != nullptr; previous = block, block = Next(block)) {
    if (block->size < size) continue;
    Header* rest = SplitOff(block, size);
    Header* replacement = Next(block);
    if (rest != nullptr) {
      SetNext(rest, replacement);
      replacement = rest;
    }
    if (previous == nullptr) {
      freeList = replacement;
    } else {
      SetNext(previous, replacement);
    }
    block->link = kUsedTag;
    return block;
  }
  return nullptr;
}

void* Allocate(std::size_t request) {
  const std::size_t size = BlockSize(request);
  if (size == 0) return nullptr;
  Header* block = Take(size);
  return block == nullptr ? nullptr : block + 1;
}

bool InUse(void* payload) {
  return payload != nullptr && reinterpret_cast<std::uintptr_t>(payload) % kAlignment == 0 &&
         HeaderOf(payload)->link == kUsedTag;
}

// Grows block in place into the free block right behind it; false when
// there is none or it is too small.
bool GrowInPlace(Header* block, std::size_t size) {
  Header* previous = nullptr;
  Header* behind = freeList;
  while (behind != nullptr && behind < After(block)) {
    previous = behind;
    behind = Next(behind);
  }
  if (behind != After(block) || block->size + behind->size < size) return false;
  Header* afterBehind = Next(behind);
  if (previous == nullptr) {
    freeList = afterBehind;
  } else {
    SetNext(previous, afterBehind);
  }
  block->size += behind->size;
  if (Header* rest = SplitOff(block, size)) Release(rest);
  return true;
}

}  // namespace

extern "C" {

void rtl_heap_add_region(void* start, std::size_t length) {
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t aligned = (first + kAlignment - 1) & ~(kAlignment - 1);
  if (start == nullptr || aligned - first >= length) return;
  const std::size_t usable = (length - (aligned - first)) & ~(kAlignment - 1);
  if (usable < kMinimumBlock) return;
  auto* block = reinterpret_cast<Header*>(aligned);
  block->size = usable;
  const HeapLock lock;
  Release(block);
}

void* malloc(std::size_t size) {
  const HeapLock lock;
  return Allocate(size);
}

void free(void* pointer) {
  const HeapLock lock;
  if (InUse(pointer)) Release(HeaderOf(pointer));
}

void* calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* payload = malloc(count * size);
  if (payload != nullptr) memset(payload, 0, count * size);
  return payload;
}

void* realloc(void* pointer, std::size_t size) {
  if (pointer == nullptr) return malloc(size);
  if (size == 0) {
    free(pointer);
    return nullptr;
  }
  const HeapLock lock;
  if (!InUse(pointer)) return nullptr;
  Header* block = HeaderOf(pointer);
  const std::size_t wanted = BlockSize(size);
  if (wanted == 0) return nullptr;
  if (wanted <= block->size) {
    if (Header* rest = SplitOff(block, wanted)) Release(rest);
    return pointer;
  }
  if (GrowInPlace(block, wanted)) return pointer;
  void* moved = Allocate(size);
  if (moved == nullptr) return nullptr;
  memcpy(moved, pointer, block->size - sizeof(Header));
  Release(block);
  return moved;
}

}  // extern "C"
