// Where the loader image, built for this board, keeps what is not heap: the
// image itself where the start stage placed it, and right above it the
// region the kernel cuts into thread stacks. The heap gets the memory
// regions the loader names, less these.
#pragma once

#include <cstdint>

namespace loader_image {

struct Span {
  std::uint32_t begin;
  std::uint32_t end;  // first byte past it; begin == end: empty
};

// The loaded image, from its own headers.
[[nodiscard]] Span ImageSpan();
// A slot for each thread the kernel can run, on the next slot boundary
// above the image.
[[nodiscard]] Span StackRegion();

// `region` less `taken`: at most two pieces, below and above it; empty
// pieces have begin == end.
struct Pieces {
  Span below;
  Span above;
};
[[nodiscard]] Pieces Without(Span region, Span taken);

}  // namespace loader_image
