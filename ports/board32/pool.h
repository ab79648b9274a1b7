// Taking an object from a kind's fixed pool together with its handle: both
// or neither, so that a full handle table leaves no object half taken.
#pragma once

#include <cstdint>

#include "ports/board32/handles.h"
#include "ports/board32/objects.h"

namespace kernel {

// The first free object of pool, reset and marked as kind, with its new
// handle in *handle; null when the pool or the handle table is full.
template <class T, int N>
T* OpenFromPool(T (&pool)[N], Kind kind, std::uint32_t* handle) {
  for (T& object : pool) {
    if (object.kind != Kind::kFree) continue;
    *handle = OpenHandle(&object);
    if (*handle == 0) return nullptr;
    object = T{};
    object.kind = kind;
    return &object;
  }
  return nullptr;
}

}  // namespace kernel
