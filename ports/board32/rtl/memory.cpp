// memcpy, memmove, memset, memcmp and memchr, byte by byte. GCC turns
// copying and clearing loops into calls to these very functions unless told
// not to, which here would be endless recursion: the copying and clearing
// ones forbid that transformation. Byte loops are enough: the loader's large
// copies are images read from the drive, where the drive port's transfer
// dominates.
#include "ports/board32/rtl/c_library.h"

#define RTL_NO_CALLS_TO_SELF gnu::optimize("no-tree-loop-distribute-patterns")

extern "C" {

[[RTL_NO_CALLS_TO_SELF]] void* memcpy(void* to, const void* from, std::size_t length) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  for (std::size_t i = 0; i < length; ++i) out[i] = in[i];
  return to;
}

[[RTL_NO_CALLS_TO_SELF]] void* memmove(void* to, const void* from, std::size_t length) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (out == in || length == 0) return to;
  // Copy away from the overlap: forwards when the target lies below.
  if (out < in) {
    for (std::size_t i = 0; i < length; ++i) out[i] = in[i];
  } else {
    for (std::size_t i = length; i > 0; --i) out[i - 1] = in[i - 1];
  }
  return to;
}

[[RTL_NO_CALLS_TO_SELF]] void* memset(void* to, int value, std::size_t length) {
  auto* out = static_cast<unsigned char*>(to);
  const auto byte = static_cast<unsigned char>(value);
  for (std::size_t i = 0; i < length; ++i) out[i] = byte;
  return to;
}

int memcmp(const void* a, const void* b, std::size_t length) {
  const auto* left = static_cast<const unsigned char*>(a);
  const auto* right = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < length; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* bytes, int value, std::size_t length) {
  const auto* in = static_cast<const unsigned char*>(bytes);
  const auto wanted = static_cast<unsigned char>(value);
  for (std::size_t i = 0; i < length; ++i) {
    if (in[i] == wanted) return const_cast<unsigned char*>(in + i);
  }
  return nullptr;
}

}  // extern "C"
