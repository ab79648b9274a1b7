#include "ports/board32/loader/heap_regions.h"

#include <cstdint>

#include "ports/board32/loader/boot_info.h"
#include "ports/board32/loader/memory_map.h"

namespace loader_image {
namespace {

// More than any board offers; a callback that never says "no more" stops here.
constexpr int kMaxRegions = 16;

void Give(Span piece) {
  if (piece.end <= piece.begin) return;
  rtl_heap_add_region(reinterpret_cast<void*>(static_cast<std::uintptr_t>(piece.begin)), piece.end - piece.begin);
}

}  // namespace

int GiveHeapTheRegions(MemoryRegionCallback callback) {
  const std::uint32_t ram = BootInfo().ramBytes;
  // The image and the stacks lie next to each other: one span covers both.
  const Span taken{ImageSpan().begin, StackRegion().end};
  int count = 0;
  while (callback != nullptr && count < kMaxRegions) {
    unsigned base = 0;
    unsigned length = 0;
    if (callback(count, &base, &length) == 0) break;
    ++count;
    // A region that runs past the RAM (or wraps) is cut at its end: the
    // heap must never hand out memory that is not there.
    const std::uint32_t end = length > ram - (base < ram ? base : ram) ? ram : base + length;
    if (base >= end) continue;
    const Pieces pieces = Without(Span{base, end}, taken);
    Give(pieces.below);
    Give(pieces.above);
  }
  return count;
}

}  // namespace loader_image
