// The runtime's console output over the console hook (hooks.h): what the
// loader prints with rtl::printf reaches whatever device the kernel wires
// there. Formatted text is handed on in pieces of a small stack buffer, so
// printing needs no heap and no size limit.
#include "platform/console.h"

#include "ports/board32/rtl/format.h"
#include "ports/board32/rtl/hooks.h"

namespace {

constexpr std::size_t kConsoleChunk = 128;
constexpr int kByteMask = 0xFF;

struct ConsoleBuffer {
  char bytes[kConsoleChunk];
  std::size_t used = 0;

  void Flush() {
    if (used > 0) rtl_console_write(bytes, used);
    used = 0;
  }
};

void ToConsole(void* context, const char* bytes, std::size_t length) {
  auto* buffer = static_cast<ConsoleBuffer*>(context);
  for (std::size_t i = 0; i < length; ++i) {
    if (buffer->used == kConsoleChunk) buffer->Flush();
    buffer->bytes[buffer->used++] = bytes[i];
  }
}

}  // namespace

namespace rtl {

int vprintf(const char* format, va_list args) {
  ConsoleBuffer buffer;
  const int length = vformat(ToConsole, &buffer, format, args);
  buffer.Flush();
  return length;
}

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = rtl::vprintf(format, args);
  va_end(args);
  return length;
}

int puts(const char* text) {
  if (text == nullptr) return -1;
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  rtl_console_write(text, length);
  return 0;
}

int putch(int c) {
  const char byte = static_cast<char>(c);
  rtl_console_write(&byte, 1);
  return c & kByteMask;
}

}  // namespace rtl
