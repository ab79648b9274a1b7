/*
 * Turns integer handles into shared kernel objects and keeps the list of waits parked on each
 * object. InsertObject fills a slot and packs its number and generation into the handle, lookups
 * check both, and RemoveObject advances the generation so that old handles stop matching. The
 * table and wait lists do no locking themselves: callers such as ChangeEvent hold KernelLock,
 * whereas ParkedWaits takes it itself.
 */
#include "platform/kernel_objects.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace platform_internal {

namespace {

// Handle layout: bits 31..16 generation (1..0x7FFF, so never the pseudo
// handle or INFINITE), bits 15..0 slot + 1 (never 0).
constexpr std::uint32_t kSlotBits = 16;
constexpr std::uint32_t kSlotMask = 0xFFFF;
constexpr std::uint32_t kMaxSlots = 0xFFFF;
constexpr std::uint16_t kMaxGeneration = 0x7FFF;

struct Slot {
  std::shared_ptr<KernelObject> object;
  std::uint16_t generation = 1;
};

std::vector<Slot>& Slots() {
  static std::vector<Slot> slots;
  return slots;
}

std::vector<std::uint32_t>& FreeSlots() {
  static std::vector<std::uint32_t> free;
  return free;
}

// Handle 0x00020003 means index 2, generation 2. The result points into the vector, so it must not
// be kept across an InsertObject, which may reallocate it.
Slot* SlotOf(HANDLE handle) {
  const std::uint32_t slot = (handle & kSlotMask);
  const std::uint32_t generation = handle >> kSlotBits;
  if (slot == 0 || slot > Slots().size()) return nullptr;
  Slot& entry = Slots()[slot - 1];
  if (!entry.object || entry.generation != generation) return nullptr;
  return &entry;
}

std::atomic<DWORD> lastThreadId{0};
thread_local std::shared_ptr<ThreadObject> currentThread;

}  // namespace

// Never destroyed: detached threads may still notify while the process exits.
std::mutex& KernelLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

void KernelObject::Park(Waiter& waiter) {
  // A handle named twice in one wait parks it once.
  if (std::find(waiters_.begin(), waiters_.end(), &waiter) == waiters_.end()) waiters_.push_back(&waiter);
}

void KernelObject::Unpark(Waiter& waiter) {
  // Leaving the list comes first: a woken waiter still in it would make WakeOne return without
  // waking another.
  std::erase(waiters_, &waiter);
  Withdraw(waiter);
  if (Available()) Offer();
}

void KernelObject::WakeAll() {
  for (Waiter* waiter : waiters_) {
    waiter->woken = true;
    waiter->wake.notify_one();
  }
}

void KernelObject::WakeOne() {
  // A wait already woken either takes this object or, leaving without it,
  // passes it on (Unpark): waking a second one would only make it look in vain.
  const bool onItsWay = std::any_of(waiters_.begin(), waiters_.end(), [](const Waiter* w) { return w->woken; });
  if (onItsWay || waiters_.empty()) return;
  waiters_.front()->woken = true;
  waiters_.front()->wake.notify_one();
}

HANDLE InsertObject(std::shared_ptr<KernelObject> object) {
  std::uint32_t index = 0;
  if (!FreeSlots().empty()) {
    index = FreeSlots().back();
    FreeSlots().pop_back();
  } else {
    if (Slots().size() >= kMaxSlots) return 0;
    index = static_cast<std::uint32_t>(Slots().size());
    Slots().emplace_back();
  }
  Slot& slot = Slots()[index];
  slot.object = std::move(object);
  // The first insertion gives 0x00010001; a reused slot carries the generation RemoveObject left
  // in it.
  return (static_cast<HANDLE>(slot.generation) << kSlotBits) | (index + 1);
}

std::shared_ptr<KernelObject> LookupObject(HANDLE handle) {
  if (handle == kCurrentThreadPseudoHandle) return CurrentThreadObject();
  Slot* slot = SlotOf(handle);
  return slot ? slot->object : nullptr;
}

bool RemoveObject(HANDLE handle) {
  Slot* slot = SlotOf(handle);
  if (slot == nullptr) return false;
  // Drops only the table's reference; a caller still holding the pointer from LookupObject keeps
  // the object alive.
  slot->object.reset();
  // Wraps from 0x7FFF to 1, skipping 0, so a slot's handle value recurs after 32767 removals.
  slot->generation = slot->generation == kMaxGeneration ? 1 : slot->generation + 1;
  FreeSlots().push_back((handle & kSlotMask) - 1);
  return true;
}

// Unlike WakeOne, this records the chosen waiter's thread in keptFor and does not check for a wait
// already woken.
void MutexObject::Offer() {
  Waiter* next = FirstParked();
  if (next == nullptr) return;
  keptFor = &next->thread;
  next->woken = true;
  next->wake.notify_one();
}

std::size_t ParkedWaits(HANDLE handle) {
  std::lock_guard<std::mutex> hold(KernelLock());
  const auto object = LookupObject(handle);
  return object ? object->ParkedWaits() : 0;
}

DWORD NextThreadId() { return ++lastThreadId; }

// A thread that adopted no object gets one, with a fresh id, on first use. AdoptCurrentThread
// therefore has to run before anything asks for the thread's id, or that id would change.
std::shared_ptr<ThreadObject> CurrentThreadObject() {
  if (!currentThread) {
    currentThread = std::make_shared<ThreadObject>();
    currentThread->id = NextThreadId();
  }
  return currentThread;
}

DWORD CurrentThreadId() { return CurrentThreadObject()->id; }

void AdoptCurrentThread(std::shared_ptr<ThreadObject> self) { currentThread = std::move(self); }

}  // namespace platform_internal
