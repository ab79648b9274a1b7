#include "platform/kernel_objects.h"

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

std::condition_variable& KernelChanged() {
  static auto* changed = new std::condition_variable;
  return *changed;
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
  slot->object.reset();
  slot->generation = slot->generation == kMaxGeneration ? 1 : slot->generation + 1;
  FreeSlots().push_back((handle & kSlotMask) - 1);
  return true;
}

DWORD NextThreadId() { return ++lastThreadId; }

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
