/*
 * Keeps a doubly linked list whose linking is separate from where its nodes come from. An
 * insertion asks the virtual AllocNode for a node that already carries its neighbours' addresses;
 * Link then points those neighbours, or head and tail, back at it. Removal runs through Unlink to
 * ReleaseNode. Those two virtual methods keep count, apart from the final reset in Clear, so an
 * override has to adjust it too.
 */
#include "framework/ptr_list.h"

#include <new>

#include "framework/heap_storage.h"
#include "platform/console.h"

// ---------------------------------------------------------------- CPtrListBase

CPtrListBase::~CPtrListBase() { Clear(); }

PtrNode* CPtrListBase::PushBack(void* p) { return Link(AllocNode(tail, nullptr), p); }

PtrNode* CPtrListBase::PushFront(void* p) { return Link(AllocNode(nullptr, head), p); }

PtrNode* CPtrListBase::InsertBefore(PtrNode* node, void* p) {
  if (node == nullptr) {
    return PushFront(p);
  }
  return Link(AllocNode(node->prev, node), p);
}

PtrNode* CPtrListBase::Link(PtrNode* node, void* p) {
  if (node == nullptr) {
    return nullptr;
  }
  node->data = p;
  // A missing neighbour means the node stands at that end, so head or tail moves instead. The
  // first node of an empty list has neither and becomes both.
  if (node->prev != nullptr) {
    node->prev->next = node;
  } else {
    head = node;
  }
  if (node->next != nullptr) {
    node->next->prev = node;
  } else {
    tail = node;
  }
  return node;
}

void* CPtrListBase::PopFront() {
  PtrNode* node = head;
  if (node == nullptr) {
    return nullptr;
  }
  // Read before Unlink, which gives the node's storage back.
  void* data = node->data;
  Unlink(node);
  return data;
}

void CPtrListBase::Unlink(PtrNode* node) {
  if (node == nullptr) {
    return;
  }
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    head = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    tail = node->prev;
  }
  ReleaseNode(node);
}

void CPtrListBase::Clear() {
  while (count != 0 && head != nullptr) {
    PopFront();
  }
  head = nullptr;
  tail = nullptr;
  count = 0;
}

PtrNode* CPtrListBase::AllocNode(PtrNode* prev, PtrNode* next) {
  void* storage = framework::AllocateStorage(sizeof(PtrNode));
  if (storage == nullptr) {
    return nullptr;
  }
  ++count;
  return new (storage) PtrNode{next, prev, nullptr};
}

void CPtrListBase::ReleaseNode(PtrNode* node) {
  --count;
  framework::FreeStorage(node);
}

// --------------------------------------------------------------- CSizedPtrList

CSizedPtrList::CSizedPtrList(int capacity) {
  if (capacity < 1) {
    return;  // a pool without nodes: nothing can be inserted
  }
  void* storage = framework::AllocateStorage(sizeof(PtrNode) * static_cast<unsigned>(capacity));
  if (storage == nullptr) {
    rtl::printf("Panic:CSizedPtrList constructor failed\n");
    return;
  }
  pool = static_cast<PtrNode*>(storage);
  for (int i = 0; i < capacity; ++i) {
    // With capacity 3 the chain runs slot 0, 1, 2, then null, so a fresh pool hands out nodes in
    // address order.
    new (&pool[i]) PtrNode{i + 1 < capacity ? &pool[i + 1] : nullptr, nullptr, nullptr};
  }
  freeHead = pool;
  this->capacity = capacity;
}

CSizedPtrList::~CSizedPtrList() {
  // Here, while the pool's ReleaseNode is still the one called.
  Clear();
  framework::FreeStorage(pool);
}

PtrNode* CSizedPtrList::AllocNode(PtrNode* prev, PtrNode* next) {
  PtrNode* node = freeHead;
  if (node == nullptr) {
    return nullptr;
  }
  // Until now next was the free-chain link, so freeHead has to advance before it is overwritten.
  freeHead = node->next;
  node->next = next;
  node->prev = prev;
  node->data = nullptr;
  ++count;
  return node;
}

void CSizedPtrList::ReleaseNode(PtrNode* node) {
  --count;
  node->prev = nullptr;
  node->data = nullptr;
  node->next = freeHead;
  freeHead = node;
}
