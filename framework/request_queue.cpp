/*
 * Holds request records in a list, in arrival order or sorted by seq, with each record and its
 * payload in one heap block. Both enqueue calls build the record through CreateUnlessFull, then
 * link it, and free it again if linking fails. The operations take queueLock through Hold and call
 * one another while holding it, which works because the mutex is recursive. TakeOut serves both
 * Front and Find, and ends the queue's ownership only when remove is set.
 */
#include "framework/request_queue.h"

#include <cstring>
#include <new>

#include "framework/heap_storage.h"
#include "platform/kernel.h"

// --------------------------------------------------------------- RequestRecord

namespace {

// The key used while scanning: no previous record.
constexpr std::int32_t kNoPreviousSeq = -1;

RequestRecord* RecordOf(const PtrNode* node) { return static_cast<RequestRecord*>(node->data); }

}  // namespace

RequestRecord* RequestRecord::Create(int kind, int seq, int arg, std::uint32_t timeoutMs,
                                     const void* payload, int length) {
  if (length < 0 || (length > 0 && payload == nullptr)) {
    return nullptr;
  }
  void* block = framework::AllocateStorage(sizeof(RequestRecord) + static_cast<unsigned>(length));
  if (block == nullptr) {
    return nullptr;
  }
  auto* record = new (block) RequestRecord{};
  std::memcpy(record->tag, kTag, sizeof(record->tag));
  record->kind = kind;
  record->seq = seq;
  record->arg = arg;
  // The unsigned sum wraps just as the tick count does: at tick 0xFFFFFF00 a timeout of 0x200
  // gives the deadline 0x100.
  record->deadline = GetTickCount() + timeoutMs;
  record->created = 0;
  record->length = length;
  if (length > 0) {
    std::memcpy(record->Payload(), payload, static_cast<unsigned>(length));
  }
  return record;
}

void RequestRecord::Free(RequestRecord* record) { framework::FreeStorage(record); }

// --------------------------------------------------------------- CRequestQueue

CRequestQueue::CRequestQueue(int maxEntries) : CSizedPtrList(maxEntries), maxEntries(maxEntries) {}

CRequestQueue::~CRequestQueue() {
  // Released at the end of this body, before queueLock is destroyed as a member.
  Hold hold(*this);
  // The base destructors give back nodes only, so the records still held have to be freed here.
  while (Count() != 0) {
    RequestRecord::Free(static_cast<RequestRecord*>(PopFront()));
  }
}

int CRequestQueue::IsEmpty() {
  Hold hold(*this);
  return Count() == 0 ? 1 : 0;
}

int CRequestQueue::IsFull() {
  Hold hold(*this);
  return Count() == maxEntries ? 1 : 0;
}

int CRequestQueue::IsNearlyFull() {
  Hold hold(*this);
  // With maxEntries 8 this turns 1 at 6 records; with maxEntries 2 or less it is 1 even when
  // empty.
  return Count() >= maxEntries - 2 ? 1 : 0;
}

RequestRecord* CRequestQueue::CreateUnlessFull(int kind, int seq, int arg, std::uint32_t timeoutMs,
                                               const void* payload, int length) {
  if (IsFull() != 0) {
    return nullptr;
  }
  return RequestRecord::Create(kind, seq, arg, timeoutMs, payload, length);
}

int CRequestQueue::Enqueue(int kind, int seq, int arg, std::uint32_t timeoutMs, const void* payload,
                           int length) {
  Hold hold(*this);
  RequestRecord* record = CreateUnlessFull(kind, seq, arg, timeoutMs, payload, length);
  if (record == nullptr) {
    return 0;
  }
  record->created = record->deadline - timeoutMs;  // the same tick count the deadline counts from
  if (PushBack(record) == nullptr) {
    RequestRecord::Free(record);  // a list without its pool holds nothing
    return 0;
  }
  return 1;
}

int CRequestQueue::EnqueueSorted(int kind, int seq, int arg, std::uint32_t timeoutMs,
                                 const void* payload, int length) {
  Hold hold(*this);
  RequestRecord* record = CreateUnlessFull(kind, seq, arg, timeoutMs, payload, length);
  if (record == nullptr) {
    return 0;
  }
  if (InsertSorted(record) == 0) {
    RequestRecord::Free(record);
    return 0;
  }
  return 1;
}

int CRequestQueue::InsertSorted(RequestRecord* record) {
  Hold hold(*this);
  if (record == nullptr || IsFull() != 0) {
    return 0;
  }
  PtrNode* later = Head();
  // The test passes over equal seqs: with 3, 5, 5, 9 held, a new 5 stops at 9 and goes in before
  // it.
  while (later != nullptr && RecordOf(later)->seq <= record->seq) {
    later = later->next;
  }
  // InsertBefore takes a null node as the front, so a scan that ran off the end needs PushBack.
  const PtrNode* node = later != nullptr ? InsertBefore(later, record) : PushBack(record);
  return node != nullptr ? 1 : 0;
}

RequestRecord* CRequestQueue::Front(int remove) {
  Hold hold(*this);
  return TakeOut(Head(), remove);
}

RequestRecord* CRequestQueue::Find(int seq, int remove) {
  Hold hold(*this);
  PtrNode* node = Head();
  while (node != nullptr && RecordOf(node)->seq != seq) {
    node = node->next;
  }
  return TakeOut(node, remove);
}

int CRequestQueue::IsSequential() {
  Hold hold(*this);
  std::int32_t previous = kNoPreviousSeq;
  for (const PtrNode* node = Head(); node != nullptr; node = node->next) {
    const std::int32_t seq = RecordOf(node)->seq;
    // Unsigned step so that the successor of the largest seq wraps instead of overflowing.
    const auto expected = static_cast<std::int32_t>(static_cast<std::uint32_t>(previous) + 1u);
    // After 5, a 7 gives 0 because 6 was expected.
    if (previous != kNoPreviousSeq && seq != expected) {
      return 0;
    }
    previous = seq;
  }
  return 1;
}

RequestRecord* CRequestQueue::TakeOut(PtrNode* node, int remove) {
  if (node == nullptr) {
    return nullptr;
  }
  // Read before Unlink, which returns the node to the pool and clears its data.
  RequestRecord* record = RecordOf(node);
  if (remove != 0) {
    Unlink(node);
  }
  return record;
}
