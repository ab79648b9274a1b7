#include "ports/board32/loader/memory_map.h"


#include "ports/board32/threads.h"

// The image's first byte, its DOS header, as the linker names it.
extern "C" const std::uint8_t __ImageBase[];

namespace loader_image {
namespace {

// Offsets into the headers the start stage loaded with the image.
constexpr std::uint32_t kNewHeaderOffset = 0x3C;  // DOS header: where the PE signature is
constexpr std::uint32_t kSizeOfImage = 0x50;      // from the PE signature: the optional header's SizeOfImage

std::uint32_t Word(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

std::uint32_t RoundUp(std::uint32_t value, std::uint32_t unit) { return (value + unit - 1) / unit * unit; }

}  // namespace

Span ImageSpan() {
  const std::uint32_t base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__ImageBase));
  const std::uint8_t* signature = __ImageBase + Word(__ImageBase + kNewHeaderOffset);
  return {base, base + Word(signature + kSizeOfImage)};
}

Span StackRegion() {
  const std::uint32_t begin = RoundUp(ImageSpan().end, kernel::kStackSlotBytes);
  return {begin, begin + static_cast<std::uint32_t>(kernel::kThreadSlots) * kernel::kStackSlotBytes};
}

Pieces Without(Span region, Span taken) {
  const Span empty{region.begin, region.begin};
  if (taken.end <= region.begin || taken.begin >= region.end) return {region, empty};
  Pieces pieces{empty, empty};
  if (taken.begin > region.begin) pieces.below = {region.begin, taken.begin};
  if (taken.end < region.end) pieces.above = {taken.end, region.end};
  return pieces;
}

}  // namespace loader_image
