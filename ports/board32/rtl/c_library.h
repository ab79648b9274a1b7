// The C library functions this runtime defines under their C names: the
// ones the loader's folders call (found as the undefined symbols of their
// freestanding 32-bit objects) and the ones GCC emits calls to on its own
// (memcpy, memmove, memset, memcmp). Declared here for the runtime's own
// files; the loader reaches the same symbols through its usual headers.
#pragma once

#include <cstdarg>
#include <cstddef>

extern "C" {

void* memcpy(void* to, const void* from, std::size_t length);
void* memmove(void* to, const void* from, std::size_t length);
void* memset(void* to, int value, std::size_t length);
int memcmp(const void* a, const void* b, std::size_t length);
void* memchr(const void* bytes, int value, std::size_t length);

std::size_t strlen(const char* text);
int strcmp(const char* a, const char* b);
char* strncpy(char* to, const char* from, std::size_t size);
char* strchr(const char* text, int c);
char* strstr(const char* text, const char* part);
long strtol(const char* text, char** end, int base);

int rand();
void srand(unsigned seed);

[[gnu::format(gnu_printf, 3, 4)]] int snprintf(char* buffer, std::size_t size, const char* format, ...);
int vsnprintf(char* buffer, std::size_t size, const char* format, va_list args);
[[gnu::format(gnu_printf, 2, 3)]] int sprintf(char* buffer, const char* format, ...);
int vsprintf(char* buffer, const char* format, va_list args);

}  // extern "C"
