// The pointer lists against a std::list model, for heap nodes and for a pool:
// insertion at the front, back and before a middle node, unlinking the head,
// the tail and a middle node, popping to empty, and clearing. After every step
// both link directions must spell the model. Then the pool's limits: a full
// pool refuses insertions without touching the list, a released node is the
// next one handed out, and a list without pool refuses everything.
#include "framework/ptr_list.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "framework/heap_storage.h"
#include "tests/framework/console_capture.h"

namespace {

// One step of a script, applied to the list and to its model alike. Only kInsertBefore and kUnlink
// read `at`, and only the insertions read `value`, so a step such as {Op::kPopFront} can rely on
// the defaults.
struct Op {
  enum Kind { kPushBack, kPushFront, kInsertBefore, kPopFront, kUnlink, kClear } kind;
  int at = -1;     // position of the node acted on; -1: a null node (InsertBefore)
  int value = 0;   // the data stored, as a small integer
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct Script {
  std::string name;
  std::vector<Op> ops;
};

enum class ListKind { kHeapNodes, kPool };

// Values stored as the data pointers of a fixed array, so nothing is owned.
int g_values[32];
// The value must be 0 to 31, the indexes of g_values. Even 0 gives a non-null pointer, so stored
// data can't be mistaken for the null of an empty list.
void* Data(int value) { return &g_values[value]; }
// Undoes Data by pointer subtraction: &g_values[3] - g_values is 3. Only pointers into g_values
// may come in, never null.
int ValueOf(void* data) { return static_cast<int>(static_cast<int*>(data) - g_values); }

std::unique_ptr<CPtrListBase> MakeList(ListKind kind) {
  if (kind == ListKind::kPool) {
    // Eight nodes are the most a script holds at once. clear_then_fill_to_pool_size needs them all
    // after two were used and cleared, so it passes only if Clear gives nodes back to the pool.
    return std::make_unique<CSizedPtrList>(8);
  }
  return std::make_unique<CPtrListBase>();
}

// Walks from the head and returns null past the end. A negative position gives the head, not null.
PtrNode* NodeAt(const CPtrListBase& list, int at) {
  PtrNode* node = list.Head();
  for (int i = 0; i < at && node != nullptr; ++i) {
    node = node->next;
  }
  return node;
}

// Walks next from the head and prev from the tail until null. The backward walk inserts at the
// front, so both results compare with the same expected order, and a wrong prev link shows even
// when the next links are right.
void ExpectSpells(const CPtrListBase& list, const std::list<int>& model) {
  std::vector<int> forward;
  for (PtrNode* n = list.Head(); n != nullptr; n = n->next) {
    forward.push_back(ValueOf(n->data));
  }
  std::vector<int> backward;
  for (PtrNode* n = list.Tail(); n != nullptr; n = n->prev) {
    backward.insert(backward.begin(), ValueOf(n->data));
  }
  const std::vector<int> expected(model.begin(), model.end());
  EXPECT_EQ(forward, expected);
  EXPECT_EQ(backward, expected);
  EXPECT_EQ(list.Count(), static_cast<int>(model.size()));
}

class ListScript : public ::testing::TestWithParam<std::tuple<ListKind, Script>> {};

TEST_P(ListScript, LinksFollowTheModelBothWays) {
  const auto& [kind, script] = GetParam();
  std::unique_ptr<CPtrListBase> list = MakeList(kind);
  std::list<int> model;
  for (size_t i = 0; i < script.ops.size(); ++i) {
    const Op& op = script.ops[i];
    SCOPED_TRACE("op " + std::to_string(i));
    auto position = model.begin();
    // Position -1 maps to the model's front, which is where an insertion before a null node must
    // land. Other positions must lie within the model.
    std::advance(position, op.at < 0 ? 0 : op.at);
    switch (op.kind) {
      case Op::kPushBack:
        ASSERT_NE(list->PushBack(Data(op.value)), nullptr);
        model.push_back(op.value);
        break;
      case Op::kPushFront:
        ASSERT_NE(list->PushFront(Data(op.value)), nullptr);
        model.push_front(op.value);
        break;
      case Op::kInsertBefore: {
        // The null has to be made here, since NodeAt would turn -1 into the head.
        PtrNode* before = op.at < 0 ? nullptr : NodeAt(*list, op.at);
        PtrNode* node = list->InsertBefore(before, Data(op.value));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->data, Data(op.value));
        model.insert(position, op.value);
        break;
      }
      case Op::kPopFront:
        // The model must not be empty here, so scripts pop only what they pushed.
        EXPECT_EQ(ValueOf(list->PopFront()), model.front());
        model.pop_front();
        break;
      case Op::kUnlink:
        list->Unlink(NodeAt(*list, op.at));
        model.erase(position);
        break;
      case Op::kClear:
        list->Clear();
        model.clear();
        break;
    }
    ExpectSpells(*list, model);
  }
}

// The unlinking script goes from 1 2 3 4 5 to 1 2 4 5 (middle), 2 4 5 (head), 2 4 (tail), 4, and
// then empty, so it also removes a node that is head and tail at once.
const Script kScripts[] = {
    {"back_and_front", {{Op::kPushBack, -1, 1}, {Op::kPushBack, -1, 2}, {Op::kPushFront, -1, 0}}},
    {"insert_before_middle_and_head",
     {{Op::kPushBack, -1, 1}, {Op::kPushBack, -1, 3}, {Op::kInsertBefore, 1, 2},
      {Op::kInsertBefore, 0, 0}}},
    {"insert_before_null_is_push_front", {{Op::kPushBack, -1, 1}, {Op::kInsertBefore, -1, 0}}},
    {"unlink_head_tail_and_middle",
     {{Op::kPushBack, -1, 1}, {Op::kPushBack, -1, 2}, {Op::kPushBack, -1, 3},
      {Op::kPushBack, -1, 4}, {Op::kPushBack, -1, 5}, {Op::kUnlink, 2}, {Op::kUnlink, 0},
      {Op::kUnlink, 2}, {Op::kUnlink, 0}, {Op::kUnlink, 0}}},
    {"pop_to_empty_then_reuse",
     {{Op::kPushBack, -1, 1}, {Op::kPushBack, -1, 2}, {Op::kPopFront}, {Op::kPopFront},
      {Op::kPushFront, -1, 3}}},
    {"clear_then_fill_to_pool_size",
     {{Op::kPushBack, -1, 1}, {Op::kPushBack, -1, 2}, {Op::kClear}, {Op::kPushBack, -1, 1},
      {Op::kPushBack, -1, 2}, {Op::kPushBack, -1, 3}, {Op::kPushBack, -1, 4},
      {Op::kPushBack, -1, 5}, {Op::kPushBack, -1, 6}, {Op::kPushBack, -1, 7},
      {Op::kPushBack, -1, 8}}},
};

// Runs each script on both kinds of list, with names such as pool_back_and_front.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListScript,
    ::testing::Combine(::testing::Values(ListKind::kHeapNodes, ListKind::kPool),
                       ::testing::ValuesIn(kScripts)),
    [](const auto& info) {
      const char* kind = std::get<0>(info.param) == ListKind::kPool ? "pool_" : "heap_";
      return kind + std::get<1>(info.param).name;
    });

TEST(SizedPtrList, FullPoolRefusesEveryInsertionAndLeavesListAlone) {
  CSizedPtrList list(5);
  for (int i = 0; i < 5; ++i) {
    ASSERT_NE(list.PushBack(Data(i)), nullptr) << "node " << i;
  }
  PtrNode* const head = list.Head();
  PtrNode* const tail = list.Tail();
  EXPECT_EQ(list.PushBack(Data(5)), nullptr);
  EXPECT_EQ(list.PushFront(Data(5)), nullptr);
  EXPECT_EQ(list.InsertBefore(tail, Data(5)), nullptr);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Head(), head);
  EXPECT_EQ(list.Tail(), tail);
  EXPECT_EQ(tail->next, nullptr);
  // Checks the link into the tail, which a refused InsertBefore could have changed while head,
  // tail and count stayed the same.
  EXPECT_EQ(tail->prev->next, tail);
}

TEST(SizedPtrList, NodeReleasedLastIsHandedOutNext) {
  CSizedPtrList list(3);
  list.PushBack(Data(0));
  PtrNode* middle = list.PushBack(Data(1));
  list.PushBack(Data(2));
  // All three nodes are in use, so this frees the only one the next insertion can get.
  list.Unlink(middle);
  EXPECT_EQ(list.PushFront(Data(3)), middle);
}

TEST(SizedPtrList, WithoutPoolSaysSoAndHoldsNothing) {
  ConsoleCapture console;
  // Armed after the console is built, so that the failure hits the list's own allocation.
  framework::FailNextAllocations(1);
  CSizedPtrList list(5);
  EXPECT_EQ(console.Text(), "Panic:CSizedPtrList constructor failed\n");
  EXPECT_EQ(list.PushBack(Data(0)), nullptr);
  EXPECT_EQ(list.PushFront(Data(0)), nullptr);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.PopFront(), nullptr);
}

TEST(PtrListBase, NodeWithoutMemoryLeavesListUnchanged) {
  CPtrListBase list;
  list.PushBack(Data(1));
  // Armed after the first push, so only the second node fails. Head and tail must then still be
  // the same single node.
  framework::FailNextAllocations(1);
  EXPECT_EQ(list.PushBack(Data(2)), nullptr);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Tail(), list.Head());
}

}  // namespace
