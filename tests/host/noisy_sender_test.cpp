// The sender on a noisy line (adaptToLosses): a lost block goes again as soon
// as a block sent after it is acknowledged, not after its time-out; new
// blocks start small and grow on a clean run; the file still arrives whole
// and in order whatever the sizes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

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

TEST(NoisySender, a_lost_block_goes_again_once_a_later_one_is_acknowledged) {
  Transfer t(Noisy(), kLineBytesPerSecond);
  auto left = std::make_shared<int>(1);
  t.loader.lostOnWay = [left](const Bytes& p) {
    if (p[0] != packet::DATA || Word(p, packet::data::kDataSeq) != 3 || *left == 0) return false;
    --*left;
    return true;
  };
  const Bytes file = host_test::Pattern(200000);
  const auto start = t.now;
  t.sender.Start(file, start);
  t.Run();
  ASSERT_TRUE(t.ok) << t.message;
  EXPECT_EQ(t.loader.received, file);
  EXPECT_EQ(t.DataSends(3), 2);
  EXPECT_LT(t.now - start, std::chrono::seconds(60)) << "the resend waited for its time-out";
}

// The resend is lost too: with the window full, no later acknowledgement
// can tell, so it goes again after a short wait, not the full time-out.
TEST(NoisySender, a_lost_resend_goes_again_soon_though_the_window_is_full) {
  Transfer t(Noisy(), kLineBytesPerSecond);
  auto left = std::make_shared<int>(2);
  t.loader.lostOnWay = [left](const Bytes& p) {
    if (p[0] != packet::DATA || Word(p, packet::data::kDataSeq) != 3 || *left == 0) return false;
    --*left;
    return true;
  };
  const Bytes file = host_test::Pattern(200000);
  const auto start = t.now;
  t.sender.Start(file, start);
  t.Run();
  ASSERT_TRUE(t.ok) << t.message;
  EXPECT_EQ(t.loader.received, file);
  EXPECT_EQ(t.DataSends(3), 3);
  EXPECT_LT(t.now - start, std::chrono::seconds(60)) << "the second resend waited for the full time-out";
}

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
