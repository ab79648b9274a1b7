// Stand-ins for the runtime library the loader's framework calls, until the
// board's own runtime exists: formatted output (%s, %d, %u, %x) to the
// transcript, a heap that only grows and the C++ runtime's hooks. Enough
// for the framework's tasks and locks to run on the kernel; not a model of
// the runtime.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/console.h"
#include "ports/board32/cpu_ops.h"
#include "tests/board32/guest/report.h"

namespace {

constexpr std::size_t kHeapBytes = 256 * 1024;
constexpr std::size_t kAlignment = 16;
constexpr unsigned kDecimal = 10;
constexpr unsigned kHex = 16;
constexpr int kMaxDigits = 11;  // a 32-bit value in decimal, with a sign

alignas(kAlignment) std::uint8_t heap[kHeapBytes];
std::size_t heapUsed = 0;

void PrintNumber(unsigned value, unsigned radix, bool negative) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[kMaxDigits + 1];
  int at = kMaxDigits;
  text[at] = '\0';
  do {
    text[--at] = kDigits[value % radix];
    value /= radix;
  } while (value != 0);
  if (negative) text[--at] = '-';
  guest::Print(text + at);
}

}  // namespace

namespace rtl {

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vprintf(format, args);
  va_end(args);
  return result;
}

int vprintf(const char* format, va_list args) {
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%' || at[1] == '\0') {
      const char one[] = {*at, '\0'};
      guest::Print(one);
      continue;
    }
    switch (*++at) {
      case 's':
        guest::Print(va_arg(args, const char*));
        break;
      case 'd': {
        const int value = va_arg(args, int);
        PrintNumber(value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value), kDecimal,
                    value < 0);
        break;
      }
      case 'u':
        PrintNumber(va_arg(args, unsigned), kDecimal, false);
        break;
      case 'x':
        PrintNumber(va_arg(args, unsigned), kHex, false);
        break;
      default:
        guest::Print("%");
        break;
    }
  }
  return 0;
}

}  // namespace rtl

void* operator new(std::size_t bytes) {
  const std::size_t rounded = (bytes + kAlignment - 1) & ~(kAlignment - 1);
  const kernel::InterruptsOff off;  // threads allocate too
  if (heapUsed + rounded > kHeapBytes) kernel::HaltForever();
  void* block = heap + heapUsed;
  heapUsed += rounded;
  return block;
}

void operator delete(void*) noexcept {}
void operator delete(void*, std::size_t) noexcept {}

extern "C" void __cxa_pure_virtual() { kernel::HaltForever(); }

extern "C" char* strncpy(char* to, const char* from, std::size_t count) {
  std::size_t i = 0;
  for (; i < count && from[i] != '\0'; ++i) to[i] = from[i];
  for (; i < count; ++i) to[i] = '\0';
  return to;
}
