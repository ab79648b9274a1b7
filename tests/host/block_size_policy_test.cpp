// The sender's block size on clean and noisy lines: it starts at a size that
// gets through a poor line, grows to the largest block on a clean one, and
// settles where a line that loses one byte in 10,000 keeps most of its bytes.
#include <gtest/gtest.h>

#include <cmath>

#include "host/block_size_policy.h"

namespace {

using host::BlockSizePolicy;

constexpr int kLargest = 32752;

TEST(BlockSizePolicyTest, grows_to_the_largest_block_on_a_clean_line_and_halves_at_each_loss) {
  BlockSizePolicy policy(kLargest);
  EXPECT_EQ(policy.NextSize(), BlockSizePolicy::kFirst);
  std::int64_t sent = 0;
  while (policy.NextSize() < kLargest && sent < 1000000) {
    sent += policy.NextSize();
    policy.Delivered(policy.NextSize());
  }
  EXPECT_EQ(policy.NextSize(), kLargest) << "after " << sent << " clean bytes";
  EXPECT_LT(sent, 1000000);
  policy.Lost(kLargest);
  EXPECT_EQ(policy.NextSize(), kLargest / 2);
  for (int i = 0; i < 20; ++i) policy.Lost(policy.NextSize());
  EXPECT_EQ(policy.NextSize(), BlockSizePolicy::kSmallest);
}

// Blocks lost as a line losing each byte with chance p loses them (frame
// overhead counted): the share of line bytes that carry delivered data.
double Efficiency(double p, int blocks) {
  constexpr int kOverhead = 17;  // frame, DATA header and CRC trailer
  BlockSizePolicy policy(kLargest);
  std::uint64_t state = 12345;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  double line = 0;
  double data = 0;
  for (int i = 0; i < blocks; ++i) {
    const int size = policy.NextSize();
    line += size + kOverhead;
    if (uniform() < std::pow(1 - p, size + kOverhead)) {
      data += size;
      policy.Delivered(size);
    } else {
      policy.Lost(size);
    }
  }
  return data / line;
}

TEST(BlockSizePolicyTest, keeps_a_noisy_line_efficient) {
  EXPECT_GT(Efficiency(1e-4, 20000), 0.88);
  EXPECT_GT(Efficiency(1e-3, 20000), 0.6);
  EXPECT_GT(Efficiency(0, 2000), 0.99);
}

}  // namespace
