// Doubly linked lists of untyped pointers. The list never owns what a node's
// data points to, and it does not lock: its user serialises access.
#pragma once

#include <cstdint>

// Link order next, prev, data: scans walk `next` from Head().
struct PtrNode {
  PtrNode* next = nullptr;
  PtrNode* prev = nullptr;
  void* data = nullptr;
};

// The list logic. Nodes come from AllocNode / go back through ReleaseNode, which
// take single nodes from the heap here and from a fixed pool in CSizedPtrList.
class CPtrListBase {
 public:
  CPtrListBase() = default;
  virtual ~CPtrListBase();  // Clear()

  CPtrListBase(const CPtrListBase&) = delete;
  CPtrListBase& operator=(const CPtrListBase&) = delete;

  // The insertions return the new node, or null (list unchanged) when no node can be had.
  PtrNode* PushBack(void* p);
  PtrNode* PushFront(void* p);
  PtrNode* InsertBefore(PtrNode* node, void* p);  // null node: PushFront(p)

  // Unlinks the head, releases its node and returns its data. Callers test
  // Count() first; on an empty list it returns null.
  void* PopFront();
  // Takes node out and releases it; its data stays with the caller.
  void Unlink(PtrNode* node);
  void Clear();

  [[nodiscard]] PtrNode* Head() const { return head; }
  [[nodiscard]] PtrNode* Tail() const { return tail; }
  [[nodiscard]] int Count() const { return count; }

 protected:
  // A node with those links, data null and count raised by one; null (count
  // unchanged) when none can be had.
  virtual PtrNode* AllocNode(PtrNode* prev, PtrNode* next);
  // Lowers count by one and gives the node back.
  virtual void ReleaseNode(PtrNode* node);

  std::int32_t count = 0;  // nodes in use

 private:
  // Fills in data and the neighbours' links of a node AllocNode gave.
  PtrNode* Link(PtrNode* node, void* p);

  PtrNode* head = nullptr;
  PtrNode* tail = nullptr;
};

// A list whose nodes come from a pool of fixed size made at construction.
class CSizedPtrList : public CPtrListBase {
 public:
  // A pool of `capacity` nodes. When the heap has none, prints
  // "Panic:CSizedPtrList constructor failed\n" and the list holds nothing.
  explicit CSizedPtrList(int capacity);
  ~CSizedPtrList() override;  // Clear(), then the pool is freed

  [[nodiscard]] int Capacity() const { return capacity; }

 protected:
  // --- CPtrListBase ---
  PtrNode* AllocNode(PtrNode* prev, PtrNode* next) override;
  // The node goes to the front of the free chain: the one released last is handed out next.
  void ReleaseNode(PtrNode* node) override;

 private:
  std::int32_t capacity = 0;  // 0 when there is no pool: every AllocNode gives null
  PtrNode* pool = nullptr;
  PtrNode* freeHead = nullptr;  // free chain, linked through next
};
