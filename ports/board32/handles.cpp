/*
 * Turns handles into objects through one fixed table. OpenHandle takes the first free entry,
 * Resolve accepts a handle only while its generation matches the entry's, and CloseHandleEntry
 * moves the generation on, so old handles stop matching. The table has no lock of its own.
 */
#include "ports/board32/handles.h"

namespace kernel {
namespace {

constexpr int kIndexBits = 16;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr std::uint32_t kGenerationLimit = 0x8000;  // keeps the handle positive as a signed number

struct Entry {
  std::uint32_t generation = 1;
  Waitable* object = nullptr;
};

constinit Entry table[kHandleSlots] = {};

// Handle = generation above, index + 1 below (so that 0 stays free).
std::uint32_t Encode(int index) {
  // Index 3 in generation 2 gives 0x00020004.
  return (table[index].generation << kIndexBits) | static_cast<std::uint32_t>(index + 1);
}

Entry* Find(std::uint32_t handle) {
  const std::uint32_t slot = handle & kIndexMask;
  // The slot is checked before the table is touched, as a caller may pass any number.
  if (slot == 0 || slot > static_cast<std::uint32_t>(kHandleSlots)) return nullptr;
  Entry& entry = table[slot - 1];
  if (entry.object == nullptr || entry.generation != handle >> kIndexBits) return nullptr;
  return &entry;
}

}  // namespace

std::uint32_t OpenHandle(Waitable* object) {
  for (int i = 0; i < kHandleSlots; ++i) {
    if (table[i].object != nullptr) continue;
    table[i].object = object;
    return Encode(i);
  }
  return 0;
}

Waitable* Resolve(std::uint32_t handle, Kind kind) {
  const Entry* entry = Find(handle);
  if (entry == nullptr || (kind != Kind::kFree && entry->object->kind != kind)) return nullptr;
  return entry->object;
}

Waitable* CloseHandleEntry(std::uint32_t handle) {
  Entry* entry = Find(handle);
  if (entry == nullptr) return nullptr;
  Waitable* object = entry->object;
  entry->object = nullptr;
  // After 0x7FFF comes 1: 0x8000 would set the handle's sign bit.
  entry->generation = entry->generation + 1 == kGenerationLimit ? 1 : entry->generation + 1;
  return object;
}

}  // namespace kernel
