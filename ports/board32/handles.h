// Handles: an index into one table and the generation of that entry, so a
// handle that was closed (and whose entry now holds another object) names
// nothing instead of the newcomer. 0 is never a handle, nor are the
// pseudo-handles -1 and -2 (the current process and thread): generations
// stay below the sign bit.
#pragma once

#include <cstdint>

#include "ports/board32/objects.h"

namespace kernel {

inline constexpr int kHandleSlots = 256;

// 0 when the table is full.
[[nodiscard]] std::uint32_t OpenHandle(Waitable* object);
// The object of a live handle of that kind (any kind for Kind::kFree), or null.
[[nodiscard]] Waitable* Resolve(std::uint32_t handle, Kind kind);
// Frees the entry; the object, or null for a handle not open.
Waitable* CloseHandleEntry(std::uint32_t handle);

}  // namespace kernel
