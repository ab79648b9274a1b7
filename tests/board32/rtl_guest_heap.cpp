// The heap scenario: two regions of the board's RAM handed to the heap,
// then allocation, alignment, merging, exhaustion and realloc, checked from
// the program's side.
#include <cstdint>
#include <new>

#include "ports/board32/rtl/c_library.h"
#include "ports/board32/rtl/heap.h"
#include "ports/board32/rtl/hooks.h"
#include "tests/board32/rtl_guest.h"

namespace rtl_guest {

namespace {

// Two regions apart from each other and from the guest's image and stack.
constexpr std::uintptr_t kRegionA = 0x200000;
constexpr std::size_t kRegionASize = 0x10000;
constexpr std::uintptr_t kRegionB = 0x300000;
constexpr std::size_t kRegionBSize = 0x4000;
constexpr std::size_t kAlignment = 8;
constexpr std::size_t kBlockOverhead = 8;  // the header in front of each block
constexpr std::size_t kSmall = 100;
constexpr int kBlocks = 8;
constexpr std::size_t kSizeStep = 13;  // odd sizes, so that blocks are rounded up differently
constexpr unsigned char kOldBytes = 0xAB;
constexpr unsigned char kKeptBytes = 0x5A;

std::size_t SizeOf(int block) { return static_cast<std::size_t>(block) * kSizeStep + 1; }

bool Aligned(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer) % kAlignment == 0; }

bool Filled(const void* block, std::size_t length, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// The largest block the heap gives now, to the byte, found by halving.
std::size_t LargestBlock() {
  std::size_t low = 0;
  std::size_t high = kRegionASize + kRegionBSize;
  while (low < high) {
    const std::size_t middle = low + (high - low + 1) / 2;
    void* block = malloc(middle);
    if (block != nullptr) {
      free(block);
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

}  // namespace

void RunHeap() {
  GUEST_CHECK(malloc(1) == nullptr);  // no region yet
  // A misaligned start is trimmed to the next 8-byte boundary.
  rtl_heap_add_region(reinterpret_cast<void*>(kRegionA + 3), kRegionASize - 3);
  const std::size_t whole = LargestBlock();
  GUEST_CHECK(whole + kBlockOverhead <= kRegionASize - kAlignment);
  GUEST_CHECK(whole + kBlockOverhead + kAlignment >= kRegionASize - kAlignment);

  // Blocks are aligned, apart, and keep what is written to them.
  void* blocks[kBlocks];
  for (int i = 0; i < kBlocks; ++i) {
    blocks[i] = malloc(SizeOf(i));
    GUEST_CHECK(blocks[i] != nullptr && Aligned(blocks[i]));
    if (blocks[i] != nullptr) memset(blocks[i], i, SizeOf(i));
  }
  for (int i = 0; i < kBlocks; ++i) {
    GUEST_CHECK(blocks[i] != nullptr && Filled(blocks[i], SizeOf(i), static_cast<unsigned char>(i)));
  }
  // Freed out of order, they merge back into one block of the whole region.
  const int order[kBlocks] = {3, 0, 6, 1, 7, 2, 5, 4};
  for (int i : order) free(blocks[i]);
  GUEST_CHECK(LargestBlock() == whole);

  // malloc(0) gives a block of its own; calloc clears and refuses overflow.
  void* none1 = malloc(0);
  void* none2 = malloc(0);
  GUEST_CHECK(none1 != nullptr && none2 != nullptr && none1 != none2);
  free(none1);
  free(none2);
  auto* cleared = static_cast<unsigned char*>(malloc(kSmall));
  GUEST_CHECK(cleared != nullptr);
  if (cleared != nullptr) memset(cleared, kOldBytes, kSmall);
  free(cleared);
  cleared = static_cast<unsigned char*>(calloc(kSmall, 1));
  GUEST_CHECK(cleared != nullptr && Filled(cleared, kSmall, 0));
  free(cleared);
  GUEST_CHECK(calloc(SIZE_MAX / 2, 4) == nullptr);

  // Exhaustion: null, never a block past the region; all back afterwards.
  GUEST_CHECK(malloc(kRegionASize) == nullptr);
  GUEST_CHECK(malloc(SIZE_MAX) == nullptr);
  void* many[kRegionASize / (kSmall + kBlockOverhead) + 1];
  std::size_t count = 0;
  while (count < sizeof many / sizeof many[0] && (many[count] = malloc(kSmall)) != nullptr) ++count;
  GUEST_CHECK(count >= (kRegionASize - 2 * kAlignment) / (kSmall + 4 + kBlockOverhead));
  GUEST_CHECK(count < sizeof many / sizeof many[0]);
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = reinterpret_cast<std::uintptr_t>(many[i]);
    GUEST_CHECK(at >= kRegionA && at + kSmall <= kRegionA + kRegionASize);
  }
  GUEST_CHECK(new (std::nothrow) char[kSmall] == nullptr);
  for (std::size_t i = 0; i < count; ++i) free(many[i]);
  GUEST_CHECK(LargestBlock() == whole);

  // A freed block given again, and a pointer the heap never gave, are refused.
  void* once = malloc(kSmall);
  free(once);
  free(once);
  void* first = malloc(kSmall);
  void* second = malloc(kSmall);
  GUEST_CHECK(first != second);
  free(first);
  free(second);
  free(reinterpret_cast<void*>(kRegionB));
  GUEST_CHECK(LargestBlock() == whole);

  // realloc: null and 0 sizes, shrinking in place, growing in place into
  // the free space behind, and moving when a neighbour is in the way.
  auto* grown = static_cast<unsigned char*>(realloc(nullptr, kSmall));
  GUEST_CHECK(grown != nullptr);
  if (grown == nullptr) return;
  memset(grown, kKeptBytes, kSmall);
  GUEST_CHECK(realloc(grown, kSmall / 2) == grown);
  GUEST_CHECK(realloc(grown, 4 * kSmall) == grown);
  GUEST_CHECK(Filled(grown, kSmall / 2, kKeptBytes));
  void* neighbour = malloc(kSmall);
  auto* moved = static_cast<unsigned char*>(realloc(grown, 8 * kSmall));
  GUEST_CHECK(moved != nullptr && moved != grown && Filled(moved, kSmall / 2, kKeptBytes));
  GUEST_CHECK(realloc(moved, kRegionASize) == nullptr);  // too big: the old block stays
  GUEST_CHECK(Filled(moved, kSmall / 2, kKeptBytes));
  GUEST_CHECK(realloc(moved, 0) == nullptr);
  free(neighbour);
  GUEST_CHECK(LargestBlock() == whole);

  // A second region adds room, but no block spans two regions.
  rtl_heap_add_region(reinterpret_cast<void*>(kRegionB), kRegionBSize);
  void* big = malloc(whole);
  void* fromB = malloc(kRegionBSize - 2 * kBlockOverhead);
  GUEST_CHECK(big != nullptr && fromB != nullptr);
  GUEST_CHECK(reinterpret_cast<std::uintptr_t>(fromB) >= kRegionB);
  free(big);
  free(fromB);

  // Global new and delete use the same heap.
  auto* numbers = new (std::nothrow) int[kSmall];
  GUEST_CHECK(numbers != nullptr && Aligned(numbers));
  delete[] numbers;
  auto* one = new int(7);
  GUEST_CHECK(*one == 7);
  delete one;
  GUEST_CHECK(LargestBlock() == whole);
}

}  // namespace rtl_guest
