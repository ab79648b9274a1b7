// The sender on a noisy line (adaptToLosses): a lost block goes again soon,
// not after its time-out; new
// blocks start small and grow on a clean run; the file still arrives whole
// and in order whatever the sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/block_size_policy.h"
#include "host/file_sender.h"
#include "tests/host/fake_loader.h"

namespace {

using host_test::Bytes;
using host_test::Transfer;
using host_test::Word;

constexpr double kLineBytesPerSecond = 11520;

host::FileSender::Settings Noisy() {
  host::FileSender::Settings settings;
  settings.adaptToLosses = true;
  // Far beyond the transfer's own time: only an early resend can finish it soon.
  settings.answerMarginMs = 600000;
  return settings;
}

std::vector<int> DataSizes(const Transfer& t) {
  std::vector<int> sizes;
  for (const Bytes& p : t.Sent(packet::DATA)) sizes.push_back(Word(p, packet::data::kCount));
  return sizes;
}

struct LossCase {
  std::string name;
  int losses;  // sends of block 3 lost in a row
};
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class NoisyLossTest : public ::testing::TestWithParam<LossCase> {};

// A block lost once goes again as soon as a later block is acknowledged. Its
// resend lost too: with the window full no later acknowledgement can tell,
// so it goes again after a short wait. Neither waits for the time-out.
TEST_P(NoisyLossTest, a_lost_block_goes_again_without_waiting_for_its_time_out) {
  const LossCase& c = GetParam();
  Transfer t(Noisy(), kLineBytesPerSecond);
  t.loader.lostOnWay = host_test::LoseFirst(host_test::Block(3), c.losses);
  const Bytes file = host_test::Pattern(200000);
  const auto start = t.now;
  t.sender.Start(file, start);
  t.Run();
  ASSERT_TRUE(t.ok) << t.message;
  EXPECT_EQ(t.loader.received, file);
  EXPECT_EQ(t.DataSends(3), c.losses + 1);
  EXPECT_LT(t.now - start, std::chrono::seconds(60)) << "a resend waited for the time-out";
}

INSTANTIATE_TEST_SUITE_P(Losses, NoisyLossTest,
                         ::testing::Values(LossCase{"lost_once", 1}, LossCase{"resend_lost_too", 2}),
                         ::testing::PrintToStringParamName());

TEST(NoisySender, blocks_start_small_grow_on_a_clean_line_and_shrink_after_losses) {
  Transfer t(Noisy(), kLineBytesPerSecond);
  const Bytes file = host_test::Pattern(1500000);
  t.sender.Start(file, t.now);
  t.Run();
  ASSERT_TRUE(t.ok) << t.message;
  EXPECT_EQ(t.loader.received, file);
  const std::vector<int> sizes = DataSizes(t);
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front(), host::BlockSizePolicy::kFirst);
  EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), host::FileSender::Settings{}.blockSize);

  Transfer lossy(Noisy(), kLineBytesPerSecond);
  int count = 0;
  lossy.loader.lostOnWay = [&count](const Bytes& p) { return p[0] == packet::DATA && ++count % 10 == 0; };
  lossy.sender.Start(file, lossy.now);
  lossy.Run();
  ASSERT_TRUE(lossy.ok) << lossy.message;
  EXPECT_EQ(lossy.loader.received, file);
  const std::vector<int> lossySizes = DataSizes(lossy);
  EXPECT_LT(*std::max_element(lossySizes.begin(), lossySizes.end()), host::BlockSizePolicy::kFirst * 4);
}

}  // namespace
