// The snprintf family over the formatting engine. The loader's own files
// call std::snprintf and std::vsnprintf, which the 32-bit compiler's headers
// route to the __mingw_ names in C++; those are given here as the same
// functions, so the loader needs no header of ours.
#include "ports/board32/rtl/c_library.h"
#include "ports/board32/rtl/format.h"

namespace {

// Keeps what fits, always leaving room for the terminating NUL.
struct BoundedBuffer {
  char* at;
  std::size_t room;  // bytes that may still be stored, the NUL's excluded
};

void KeepBounded(void* context, const char* bytes, std::size_t length) {
  auto* buffer = static_cast<BoundedBuffer*>(context);
  const std::size_t kept = length < buffer->room ? length : buffer->room;
  memcpy(buffer->at, bytes, kept);
  buffer->at += kept;
  buffer->room -= kept;
}

// sprintf's buffer has no size: every byte is kept.
void KeepAll(void* context, const char* bytes, std::size_t length) {
  auto** at = static_cast<char**>(context);
  memcpy(*at, bytes, length);
  *at += length;
}

}  // namespace

extern "C" {

int vsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
  BoundedBuffer bounded{buffer, size > 0 ? size - 1 : 0};
  const int length = rtl::vformat(KeepBounded, &bounded, format, args);
  if (size > 0) *bounded.at = '\0';
  return length;
}

int snprintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

int vsprintf(char* buffer, const char* format, va_list args) {
  char* at = buffer;
  const int length = rtl::vformat(KeepAll, &at, format, args);
  *at = '\0';
  return length;
}

int sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vsprintf(buffer, format, args);
  va_end(args);
  return length;
}

// The names the compiler's C++ headers call for the functions above.
int __mingw_vsnprintf(char* buffer, std::size_t size, const char* format, va_list args) {
  return vsnprintf(buffer, size, format, args);
}

int __mingw_snprintf(char* buffer, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(buffer, size, format, args);
  va_end(args);
  return length;
}

int __mingw_vsprintf(char* buffer, const char* format, va_list args) { return vsprintf(buffer, format, args); }

int __mingw_sprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vsprintf(buffer, format, args);
  va_end(args);
  return length;
}

}  // extern "C"
