// How large the sender makes its next new block: large on a clean line, where
// each block's own overhead is what costs, smaller when blocks go missing,
// where each loss costs a whole block sent again. Halves at each loss, and
// doubles once a run of blocks at the current size went through at their
// first send. A block keeps its size once sent (the loader places blocks by
// their number alone), so the first blocks start at a size that gets through
// a poor line too.
#pragma once

#include <cstdint>

namespace host {

class BlockSizePolicy {
 public:
  static constexpr int kSmallest = 128;
  static constexpr int kFirst = 1024;
  // Blocks at the current size that must go through without a loss before
  // the size doubles.
  static constexpr int kCleanBlocksToGrow = 16;

  // largest: the most data bytes a block may carry.
  explicit BlockSizePolicy(int largest);

  [[nodiscard]] int NextSize() const { return size_; }
  // A block of this many data bytes was acknowledged at its first send.
  void Delivered(int bytes);
  // A send of a block went unanswered: it is being sent again.
  void Lost(int bytes);

 private:
  int largest_;
  int size_;
  std::int64_t cleanBytes_ = 0;  // delivered since the size last changed or a block was lost
};

}  // namespace host
