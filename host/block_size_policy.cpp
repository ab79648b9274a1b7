/*
 * Turns delivery and loss reports into a block size kept between a floor and largest_.
 */
#include "host/block_size_policy.h"

#include <algorithm>

namespace host {

BlockSizePolicy::BlockSizePolicy(int largest)
    : largest_(std::max(largest, 1)), size_(std::min(kFirst, largest_)) {}

void BlockSizePolicy::Delivered(int bytes) {
  cleanBytes_ += std::max(bytes, 0);
  // At size 1024 this takes 16384 clean bytes, however they were split.
  if (cleanBytes_ < static_cast<std::int64_t>(size_) * kCleanBlocksToGrow || size_ >= largest_) return;
  size_ = std::min(size_ * 2, largest_);
  cleanBytes_ = 0;
}

void BlockSizePolicy::Lost(int /*bytes*/) {
  // A largest_ below 128 is itself the floor, so a loss never raises the size past it.
  size_ = std::max(std::min(kSmallest, largest_), size_ / 2);
  cleanBytes_ = 0;
}

}  // namespace host
