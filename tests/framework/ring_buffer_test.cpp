// CRingBuffer against a byte-queue model. Boundary cases in the table: a put
// into a full ring, a get from an empty one, a put larger than the free space,
// exactly the capacity in and out (indices back at 0), and the wrap-around of
// 4000 in / 3990 out / 200 in over the end of the storage.
#include "framework/ring_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "framework/heap_storage.h"

namespace {

// For a put, expected may be below len when space runs out; for a get, when fewer bytes are held.
struct Step {
  enum Op { kPut, kGet } op;
  int len;
  int expected;  // the call's result
};

struct RingCase {
  std::string name;
  int capacity;
  std::vector<Step> steps;
  int writeIndex;  // after the last step
  int readIndex;
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class RingScenario : public ::testing::TestWithParam<RingCase> {};

// Each put and get is mirrored in the deque, and the counts are compared after every step, so a
// mismatch is reported at the step that caused it. The indices are checked once, at the end.
TEST_P(RingScenario, MovesBytesInOrderAndKeepsIndices) {
  const RingCase& c = GetParam();
  CRingBuffer ring(c.capacity);
  std::deque<std::uint8_t> model;
  std::uint8_t next = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    std::vector<std::uint8_t> buffer(static_cast<size_t>(step.len));
    if (step.op == Step::kPut) {
      for (auto& b : buffer) {
        // The counter also advances for bytes the ring turns away. In the case of 5 in, 2 out, 10
        // offered, the last put offers 5 to 14 and stores 5 to 9, so the final get must return 2
        // to 9.
        b = next++;
      }
      // Must be fatal: the model takes the expected number of bytes next, and going on after a
      // mismatch would compare against the wrong contents.
      ASSERT_EQ(ring.Put(buffer.data(), step.len), step.expected);
      model.insert(model.end(), buffer.begin(), buffer.begin() + step.expected);
    } else {
      ASSERT_EQ(ring.Get(buffer.data(), step.len), step.expected);
      for (int k = 0; k < step.expected; ++k) {
        ASSERT_EQ(buffer[static_cast<size_t>(k)], model.front()) << "byte " << k;
        model.pop_front();
      }
    }
    ASSERT_EQ(ring.Count(), static_cast<int>(model.size()));
  }
  EXPECT_EQ(ring.WriteIndex(), c.writeIndex);
  EXPECT_EQ(ring.ReadIndex(), c.readIndex);
}

// The expected indices follow from capacity + 1 slots: 4000 + 200 is 4200, less 4097 gives 103. A
// get that empties the ring puts both indices back to 0, while a partial one leaves them, as in 6
// and 4.
INSTANTIATE_TEST_SUITE_P(
    Rings, RingScenario,
    ::testing::Values(
        RingCase{"get_from_empty_returns_0", 16, {{Step::kGet, 5, 0}}, 0, 0},
        RingCase{"put_into_full_returns_0", 8, {{Step::kPut, 8, 8}, {Step::kPut, 1, 0}}, 8, 0},
        RingCase{"put_beyond_free_space_keeps_first_bytes",
                 8,
                 {{Step::kPut, 5, 5}, {Step::kGet, 2, 2}, {Step::kPut, 10, 5}, {Step::kGet, 20, 8}},
                 0,
                 0},
        RingCase{"exactly_4096_in_and_out_resets_indices",
                 4096,
                 {{Step::kPut, 4096, 4096}, {Step::kPut, 1, 0}, {Step::kGet, 4096, 4096}},
                 0,
                 0},
        RingCase{"wraps_after_4000_in_3990_out",
                 4096,
                 {{Step::kPut, 4000, 4000}, {Step::kGet, 3990, 3990}, {Step::kPut, 200, 200}},
                 103,
                 3990},
        RingCase{"wrapped_bytes_come_out_in_order",
                 4096,
                 {{Step::kPut, 4000, 4000},
                  {Step::kGet, 3990, 3990},
                  {Step::kPut, 200, 200},
                  {Step::kGet, 300, 210}},
                 0,
                 0},
        RingCase{"partial_get_keeps_indices", 16, {{Step::kPut, 6, 6}, {Step::kGet, 4, 4}}, 6, 4}),
    [](const auto& info) { return info.param.name; });

TEST(RingBuffer, WithoutStorageStoresNothingUntilAllocateSucceeds) {
  framework::FailNextAllocations(1);
  CRingBuffer ring(64);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  std::uint8_t out[4] = {};
  EXPECT_EQ(ring.Put(bytes, 4), 0);
  EXPECT_EQ(ring.Get(out, 4), 0);
  EXPECT_EQ(ring.Count(), 0);

  // The same object becomes usable once Allocate succeeds. With a capacity of 3, only the first
  // three of the four bytes offered are kept, so the last one read is 3.
  ASSERT_EQ(ring.Allocate(3), 1);
  EXPECT_EQ(ring.Put(bytes, 4), 3);
  EXPECT_EQ(ring.Get(out, 4), 3);
  EXPECT_EQ(out[2], 3);
}

TEST(RingBuffer, FailedAllocateKeepsStoredBytes) {
  CRingBuffer ring(8);
  const std::uint8_t bytes[3] = {7, 8, 9};
  ASSERT_EQ(ring.Put(bytes, 3), 3);

  framework::FailNextAllocations(1);
  // Only this call meets the armed failure; the two after it are refused for their size. The three
  // stored bytes must survive all of them.
  EXPECT_EQ(ring.Allocate(100), 0);
  EXPECT_EQ(ring.Allocate(INT_MAX), 0) << "capacity + 1 does not fit the slot count";
  EXPECT_EQ(ring.Allocate(-1), 0);

  std::uint8_t out[3] = {};
  ASSERT_EQ(ring.Get(out, 3), 3);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[2], 9);
}

}  // namespace
