// A bounded, locked queue of timed request records: a message of the host
// protocol with its sequence number and a deadline. The queue does not expire
// records; its user compares `deadline` with the tick count (unsigned).
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/mutex.h"
#include "framework/ptr_list.h"

// One heap block: this header, then `length` payload bytes right behind it.
struct RequestRecord {
  static constexpr char kTag[4] = {'F', 'R', 'E', 'Q'};

  char tag[4];             // kTag, no terminator
  std::int32_t kind;       // chosen by the caller
  std::int32_t seq;        // sequence number: the key of Find, InsertSorted, IsSequential
  std::int32_t arg;        // chosen by the caller
  std::uint32_t deadline;  // tick count at creation plus the caller's timeout
  std::uint32_t created;   // tick count at creation (set by Enqueue only, else 0)
  std::int32_t length;     // payload bytes

  // A record with the payload copied, deadline = now + timeoutMs and created 0;
  // null when the heap has no room (or length is negative, or a payload is
  // missing). Belongs to the caller until a queue takes it.
  [[nodiscard]] static RequestRecord* Create(int kind, int seq, int arg, std::uint32_t timeoutMs,
                                             const void* payload, int length);
  // Frees a record that Create made; null is ignored.
  static void Free(RequestRecord* record);

  [[nodiscard]] std::uint8_t* Payload() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  [[nodiscard]] const std::uint8_t* Payload() const {
    return reinterpret_cast<const std::uint8_t*>(this + 1);
  }
};
// A 28-byte header of 32-bit fields on every target; the payload follows it
// directly, with no padding that a pointer-sized member would bring.
inline constexpr std::size_t kRequestRecordHeaderSize = 28;
static_assert(offsetof(RequestRecord, length) + sizeof(RequestRecord::length) == kRequestRecordHeaderSize);
static_assert(sizeof(RequestRecord) == kRequestRecordHeaderSize);

// The list's data pointers are RequestRecords, which the queue owns; a record
// taken out (Front/Find with remove) belongs to the caller, who frees it with
// RequestRecord::Free. Every operation holds queueLock for its own duration;
// callers hold it themselves (Lock/Unlock, recursive) around a sequence that
// must not be interleaved, such as a fullness test and an enqueue, or a scan
// of the nodes from Head().
class CRequestQueue : public CSizedPtrList {
 public:
  explicit CRequestQueue(int maxEntries);
  ~CRequestQueue() override;  // frees every record still held

  [[nodiscard]] int IsEmpty();       // 1 when no record is held
  [[nodiscard]] int IsFull();        // 1 when maxEntries records are held
  [[nodiscard]] int IsNearlyFull();  // 1 when at least maxEntries - 2 are held

  // Builds a record (created = now) and appends it: 1, or 0 when full or out of memory.
  int Enqueue(int kind, int seq, int arg, std::uint32_t timeoutMs, const void* payload, int length);
  // Builds a record (created left 0) and places it by InsertSorted: 1, or 0
  // when full or out of memory; nothing is built when full.
  int EnqueueSorted(int kind, int seq, int arg, std::uint32_t timeoutMs, const void* payload,
                    int length);
  // Takes `record` in before the first held record with a greater seq (signed),
  // else at the back, so equal seqs keep their arrival order: 1, or 0 when full
  // (the record then stays the caller's).
  int InsertSorted(RequestRecord* record);

  // The first record, or null when empty; with remove set it is taken out.
  RequestRecord* Front(int remove);
  // The first record from the front whose seq equals `seq`, or null; with remove set it is taken out.
  RequestRecord* Find(int seq, int remove);
  // 1 when each record's seq is the previous one's plus 1; a record following
  // one with seq -1 is not compared. An empty or one-record queue gives 1.
  [[nodiscard]] int IsSequential();

  int Lock() { return queueLock.Lock(); }
  int Unlock() { return queueLock.Unlock(); }

  [[nodiscard]] int MaxEntries() const { return maxEntries; }

 private:
  // Holds queueLock for one operation's duration.
  class Hold {
   public:
    explicit Hold(CRequestQueue& queue) : queue(queue) { queue.Lock(); }
    ~Hold() { queue.Unlock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    CRequestQueue& queue;
  };

  // A new record, or null when the queue is full or the heap has no room; with queueLock held.
  RequestRecord* CreateUnlessFull(int kind, int seq, int arg, std::uint32_t timeoutMs,
                                  const void* payload, int length);
  // The record of `node` (null: none); taken out of the list when `remove` is set.
  RequestRecord* TakeOut(PtrNode* node, int remove);

  CMutex queueLock;
  std::int32_t maxEntries;  // equal to the pool capacity
};
