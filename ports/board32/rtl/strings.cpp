// The string functions the loader calls.
#include "ports/board32/rtl/c_library.h"

extern "C" {

[[gnu::optimize("no-tree-loop-distribute-patterns")]] std::size_t strlen(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// Compares as unsigned char, as the C library does, so that bytes above 127
// sort after ASCII.
int strcmp(const char* a, const char* b) {
  const auto* left = reinterpret_cast<const unsigned char*>(a);
  const auto* right = reinterpret_cast<const unsigned char*>(b);
  while (*left != '\0' && *left == *right) {
    ++left;
    ++right;
  }
  return *left == *right ? 0 : (*left < *right ? -1 : 1);
}

// Pads the rest of the room with NULs and, as the C function does, leaves
// the target unterminated when the text fills it: callers terminate.
[[gnu::optimize("no-tree-loop-distribute-patterns")]] char* strncpy(char* to, const char* from, std::size_t size) {
  std::size_t i = 0;
  for (; i < size && from[i] != '\0'; ++i) to[i] = from[i];
  for (; i < size; ++i) to[i] = '\0';
  return to;
}

// The terminating NUL counts as part of the text: strchr(text, 0) finds it.
char* strchr(const char* text, int c) {
  const char wanted = static_cast<char>(c);
  for (;; ++text) {
    if (*text == wanted) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

char* strstr(const char* text, const char* part) {
  if (*part == '\0') return const_cast<char*>(text);
  for (; *text != '\0'; ++text) {
    std::size_t i = 0;
    while (part[i] != '\0' && text[i] == part[i]) ++i;
    if (part[i] == '\0') return const_cast<char*>(text);
  }
  return nullptr;
}

}  // extern "C"
