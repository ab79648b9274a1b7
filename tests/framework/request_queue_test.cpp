// CRequestQueue: the bound of 16 and of 5 with the nearly-full mark two below
// it, ordering by InsertSorted with equal keys in arrival order, Find with
// removal, the sequence check (including the -1 "no previous" key), Front on
// an empty queue, the record's fields, failure without memory, and freeing
// what a destroyed queue still holds (checked by the leak sanitizer).
#include "framework/request_queue.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "framework/heap_storage.h"
#include "platform/kernel.h"

namespace {

// Walks the links from the head without removing anything, so the result lists the held keys front
// to back and the queue still owns its records.
std::vector<int> Seqs(const CRequestQueue& queue) {
  std::vector<int> seqs;
  for (const PtrNode* node = queue.Head(); node != nullptr; node = node->next) {
    seqs.push_back(static_cast<const RequestRecord*>(node->data)->seq);
  }
  return seqs;
}

// Same walk for arg, which tells apart records whose seq is equal.
std::vector<int> Args(const CRequestQueue& queue) {
  std::vector<int> args;
  for (const PtrNode* node = queue.Head(); node != nullptr; node = node->next) {
    args.push_back(static_cast<const RequestRecord*>(node->data)->arg);
  }
  return args;
}

class RequestQueueTest : public ::testing::Test {};

// --- bound and marks, for both sizes a connection uses ---

class QueueBound : public ::testing::TestWithParam<int> {};

// Here i is also the number of records held when the flags are read, since each pass checks first
// and enqueues afterwards. For a bound of 5 the nearly-full flag reads 0, 0, 0, 1, 1 while 0 to 4
// are held, and IsFull turns 1 only after the fifth record.
TEST_P(QueueBound, FillsToMaxEntriesThenRefuses) {
  const int maxEntries = GetParam();
  CRequestQueue queue(maxEntries);
  EXPECT_EQ(queue.IsEmpty(), 1);
  for (int i = 0; i < maxEntries; ++i) {
    SCOPED_TRACE("held " + std::to_string(i));
    EXPECT_EQ(queue.IsNearlyFull(), i >= maxEntries - 2 ? 1 : 0);
    EXPECT_EQ(queue.IsFull(), 0);
    ASSERT_EQ(queue.Enqueue(0, i, 0, 100, nullptr, 0), 1);
  }
  EXPECT_EQ(queue.IsFull(), 1);
  EXPECT_EQ(queue.Enqueue(0, maxEntries, 0, 100, nullptr, 0), 0);
  // A key of -5 would sort to the front, where the check of the last key below cannot see it; the
  // count catches it.
  EXPECT_EQ(queue.EnqueueSorted(0, -5, 0, 100, nullptr, 0), 0);
  EXPECT_EQ(queue.Count(), maxEntries);
  EXPECT_EQ(Seqs(queue).back(), maxEntries - 1);
}

INSTANTIATE_TEST_SUITE_P(DataAndControl, QueueBound, ::testing::Values(16, 5),
                         [](const auto& info) { return "of_" + std::to_string(info.param); });

// --- ordering ---

TEST_F(RequestQueueTest, InsertSortedKeepsEqualSeqsInArrivalOrder) {
  CRequestQueue queue(16);
  const int seqs[] = {5, 3, 7, 5};
  for (int arrival = 0; arrival < 4; ++arrival) {
    // The arrival number goes in as arg. Keys 5, 3, 7, 5 arrive as 0, 1, 2, 3, so the sorted order
    // 3, 5, 5, 7 must show args 1, 0, 3, 2.
    ASSERT_EQ(queue.EnqueueSorted(0, seqs[arrival], arrival, 100, nullptr, 0), 1);
  }
  EXPECT_EQ(Seqs(queue), (std::vector<int>{3, 5, 5, 7}));
  EXPECT_EQ(Args(queue), (std::vector<int>{1, 0, 3, 2})) << "first 5 before second 5";
}

TEST_F(RequestQueueTest, InsertSortedOfFullQueueLeavesRecordWithCaller) {
  CRequestQueue queue(1);
  ASSERT_EQ(queue.Enqueue(0, 1, 0, 100, nullptr, 0), 1);
  RequestRecord* record = RequestRecord::Create(0, 0, 0, 100, nullptr, 0);
  ASSERT_NE(record, nullptr);
  // A refused record still belongs to the caller, which is why the test frees it below. Had the
  // queue kept it, that would be a second free when the queue is destroyed.
  EXPECT_EQ(queue.InsertSorted(record), 0);
  EXPECT_EQ(Seqs(queue), (std::vector<int>{1}));
  RequestRecord::Free(record);
}

TEST_F(RequestQueueTest, FindWithRemoveTakesTheRecordOut) {
  CRequestQueue queue(16);
  for (int seq = 3; seq <= 5; ++seq) {
    queue.Enqueue(0, seq, 0, 100, nullptr, 0);
  }
  EXPECT_EQ(queue.IsSequential(), 1);
  // Asking for removal of a key that is not held returns null and must leave all three records in
  // place.
  EXPECT_EQ(queue.Find(9, 1), nullptr);
  RequestRecord* found = queue.Find(4, 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->seq, 4);
  // Find with removal hands ownership over, so the queue's destructor no longer frees this record.
  RequestRecord::Free(found);
  EXPECT_EQ(Seqs(queue), (std::vector<int>{3, 5}));
  // Taking 4 out leaves 3 followed by 5, a gap that turns the earlier result of 1 into 0.
  EXPECT_EQ(queue.IsSequential(), 0);
  EXPECT_NE(queue.Find(5, 0), nullptr);
  EXPECT_EQ(queue.Count(), 2);
}

TEST_F(RequestQueueTest, FrontRemovesOnlyWhenAsked) {
  CRequestQueue queue(5);
  EXPECT_EQ(queue.Front(1), nullptr);
  queue.Enqueue(0, 8, 0, 100, nullptr, 0);
  // This pointer is only borrowed: the record stays queued until Front(1) returns the same one and
  // passes ownership to the test.
  RequestRecord* first = queue.Front(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(queue.Count(), 1);
  EXPECT_EQ(queue.Front(1), first);
  EXPECT_EQ(queue.IsEmpty(), 1);
  RequestRecord::Free(first);
}

// --- the sequence check ---

struct SequenceCase {
  std::string name;
  std::vector<int> seqs;
  int sequential;
};

class Sequence : public ::testing::TestWithParam<SequenceCase> {};

// Uses Enqueue, not EnqueueSorted, so the keys stay in the listed order and a backwards pair
// reaches the check unsorted.
TEST_P(Sequence, ChecksEachStepOfOne) {
  CRequestQueue queue(16);
  for (int seq : GetParam().seqs) {
    ASSERT_EQ(queue.Enqueue(0, seq, 0, 100, nullptr, 0), 1);
  }
  EXPECT_EQ(queue.IsSequential(), GetParam().sequential);
}

// In {-1, 9, 10} the step from -1 to 9 is skipped and 10 follows 9, giving 1. In {5, -1} the
// previous key is 5, so -1 is held against 6 and gives 0. An empty queue or a single record has no
// pair to compare and counts as sequential.
INSTANTIATE_TEST_SUITE_P(
    Seqs, Sequence,
    ::testing::Values(SequenceCase{"empty", {}, 1}, SequenceCase{"one_record", {9}, 1},
                      SequenceCase{"steps_of_one", {3, 4, 5, 6}, 1},
                      SequenceCase{"gap", {3, 5}, 0}, SequenceCase{"backwards", {4, 3}, 0},
                      SequenceCase{"after_minus_one_not_compared", {-1, 9, 10}, 1},
                      SequenceCase{"minus_one_itself_is_compared", {5, -1}, 0},
                      SequenceCase{"largest_seq_wraps", {INT_MAX, INT_MIN}, 1}),
    [](const auto& info) { return info.param.name; });

// --- records ---

TEST_F(RequestQueueTest, EnqueueBuildsTaggedRecordWithCopiedPayload) {
  CRequestQueue queue(16);
  char payload[] = "block";
  // Taken before both calls, so the unsigned differences below stay small. A stamp earlier than
  // this would wrap to a huge value and fail the 60000 limit, which otherwise only leaves room for
  // a slow run.
  const DWORD before = GetTickCount();
  ASSERT_EQ(queue.Enqueue(7, 11, 13, 3000, payload, 5), 1);
  ASSERT_EQ(queue.EnqueueSorted(1, 12, 2, 500, nullptr, 0), 1);
  payload[0] = 'X';  // the queue keeps its own copy

  const RequestRecord* record = queue.Front(0);
  EXPECT_EQ(std::memcmp(record->tag, "FREQ", 4), 0);
  EXPECT_EQ(record->kind, 7);
  EXPECT_EQ(record->seq, 11);
  EXPECT_EQ(record->arg, 13);
  EXPECT_EQ(record->length, 5);
  EXPECT_EQ(std::memcmp(record->Payload(), "block", 5), 0);
  EXPECT_EQ(record->deadline - record->created, 3000u);
  EXPECT_LE(record->created - before, 60000u) << "created is the tick count of the call";

  const RequestRecord* sorted = queue.Find(12, 0);
  EXPECT_EQ(sorted->created, 0u) << "only Enqueue stamps the creation time";
  // If before is 1000 and the call sees tick 1003, the deadline is 1503 and the difference is 3.
  EXPECT_LE(sorted->deadline - before - 500u, 60000u) << "deadline is the tick count plus the timeout";
}

TEST_F(RequestQueueTest, NoMemoryForRecordChangesNothing) {
  CRequestQueue queue(16);
  queue.Enqueue(0, 1, 0, 100, nullptr, 0);
  framework::FailNextAllocations(1);
  EXPECT_EQ(queue.Enqueue(0, 2, 0, 100, "abc", 3), 0);
  // Each armed failure covers one allocation, so it is armed again for the sorted path. Key 0
  // would have landed in front of 1 had it been stored.
  framework::FailNextAllocations(1);
  EXPECT_EQ(queue.EnqueueSorted(0, 0, 0, 100, nullptr, 0), 0);
  EXPECT_EQ(Seqs(queue), (std::vector<int>{1}));
}

TEST_F(RequestQueueTest, QueueWithoutPoolRefusesWithoutLeaking) {
  // Must come before the constructor, so that the queue's own allocation is the one that fails.
  // Both later calls are refused although only one failure was armed.
  framework::FailNextAllocations(1);
  CRequestQueue queue(16);
  EXPECT_EQ(queue.Enqueue(0, 1, 0, 100, "abc", 3), 0);
  EXPECT_EQ(queue.EnqueueSorted(0, 1, 0, 100, "abc", 3), 0);
  EXPECT_EQ(queue.IsEmpty(), 1);
}

TEST_F(RequestQueueTest, DestroyingQueueFreesHeldRecords) {
  auto* queue = new CRequestQueue(16);
  for (int seq = 0; seq < 10; ++seq) {
    // The vector dies at the end of each pass, so the queue must hold its own copies, here of 100
    // to 109 bytes.
    std::vector<char> payload(100 + static_cast<size_t>(seq), 'p');
    queue->Enqueue(0, seq, 0, 100, payload.data(), static_cast<int>(payload.size()));
  }
  delete queue;  // the leak sanitizer reports any record left behind
}

}  // namespace
