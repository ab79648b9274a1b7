// The formatting scenario: every case of the table through snprintf, and
// what the snprintf family and printf add around the engine (cutting to the
// buffer, the count of what would have been written, the console).
#include <cstdarg>

#include "platform/console.h"
#include "ports/board32/rtl/c_library.h"
#include "tests/board32/rtl_format_cases.h"
#include "tests/board32/rtl_guest.h"

namespace rtl_guest {

namespace {

constexpr std::size_t kRoom = 128;

// Not declared as printf-like: some cases use flags that the compiler would
// call ignored, which is the behaviour they pin down.
void CheckFormat(int line, const char* name, const char* expected, const char* format, ...) {
  char text[kRoom];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  CheckText(text, expected, line, name);
  Check(length == static_cast<int>(strlen(expected)), line, name);
}

}  // namespace

void RunFormatting() {
#define RTL_GUEST_CASE(name, expected, ...) CheckFormat(__LINE__, #name, expected, __VA_ARGS__);
  RTL_FORMAT_CASES(RTL_GUEST_CASE)
#undef RTL_GUEST_CASE

  // Cut to the buffer, NUL-terminated, counting everything.
  char small[5] = {'?', '?', '?', '?', '?'};
  GUEST_CHECK(snprintf(small, sizeof small, "%s", "abcdefgh") == 8);
  GUEST_CHECK_TEXT(small, "abcd");
  char untouched = '#';
  GUEST_CHECK(snprintf(&untouched, 0, "%d", 12345) == 5);
  GUEST_CHECK(untouched == '#');
  char whole[kRoom];
  GUEST_CHECK(sprintf(whole, "%s-%04d", "id", 7) == 7);
  GUEST_CHECK_TEXT(whole, "id-0007");

  // The console: printf's count, and the text as formatted (a percent sign
  // in an argument stays as it is).
  GUEST_CHECK(rtl::printf("%s=%d%%\n", "load", 50) == 9);
  GUEST_CHECK(rtl::printf("%s", "100% sure\n") == 10);
  GUEST_CHECK(rtl::puts("no line end") == 0);
  GUEST_CHECK(rtl::putch(0x141) == 0x41);
  GUEST_CHECK_TEXT(report->console, "load=50%\n100% sure\nno line endA");
  // Longer than the console's piece: handed on whole, in order.
  const std::uint32_t before = report->consoleLength;
  GUEST_CHECK(rtl::printf("%200s|", "x") == 201);
  GUEST_CHECK(report->consoleLength - before == 201);
  GUEST_CHECK(report->console[before + 199] == 'x' && report->console[before + 200] == '|');
}

}  // namespace rtl_guest
