// The C library scenario: the string, memory and number functions the
// loader calls, at their edges: overlapping moves both ways, bytes above 127
// in comparisons, strncpy's padding and its missing terminator, strtol's
// prefixes, sign, range and end pointer (a 32-bit long on the board).
#include <climits>

#include "ports/board32/rtl/c_library.h"
#include "tests/board32/rtl_guest.h"

namespace rtl_guest {

namespace {

struct StrtolCase {
  const char* text;
  int base;
  long value;
  int consumed;  // characters read, 0 when none (the end pointer is the text)
};

// strtol table: what a 32-bit long gives for each text.
constexpr StrtolCase kStrtolCases[] = {
    {"  -42xyz", 10, -42, 5},
    {"+7", 10, 7, 2},
    {"0x1F", 16, 31, 4},
    {"0x1F", 0, 31, 4},
    {"017", 0, 15, 3},
    {"0x", 16, 0, 1},   // no hex digit: the 0 alone
    {"zz", 36, 1295, 2},
    {"", 10, 0, 0},
    {"-", 10, 0, 0},
    {"2147483647", 10, LONG_MAX, 10},
    {"2147483648", 10, LONG_MAX, 10},
    {"-2147483648", 10, LONG_MIN, 11},
    {"-2147483649", 10, LONG_MIN, 11},
    {"99999999999999999999", 10, LONG_MAX, 20},
    {"12", 1, 0, 0},    // no such base
};

constexpr unsigned char kHighByte = 0xE0;

}  // namespace

void RunCLibrary() {
  for (const StrtolCase& c : kStrtolCases) {
    char* end = nullptr;
    const long value = strtol(c.text, &end, c.base);
    Check(value == c.value, __LINE__, c.text);
    Check(end == c.text + c.consumed, __LINE__, c.text);
  }

  char bytes[] = "abcdefgh";
  memmove(bytes + 2, bytes, 5);  // the target above the source
  GUEST_CHECK_TEXT(bytes, "ababcdeh");
  memmove(bytes, bytes + 3, 5);  // the target below
  GUEST_CHECK_TEXT(bytes, "bcdehdeh");
  const char high[] = {static_cast<char>(kHighByte), '\0'};
  GUEST_CHECK(strcmp(high, "a") > 0);
  GUEST_CHECK(memcmp(high, "a", 1) > 0);
  GUEST_CHECK(strcmp("abc", "abd") < 0 && strcmp("ab", "abc") < 0 && strcmp("abc", "abc") == 0);
  GUEST_CHECK(memchr("abc", 'c', 2) == nullptr);

  char padded[6];
  memset(padded, '#', sizeof padded);
  strncpy(padded, "ab", sizeof padded);
  GUEST_CHECK(padded[1] == 'b' && padded[2] == '\0' && padded[5] == '\0');
  memset(padded, '#', sizeof padded);
  strncpy(padded, "abcdefgh", sizeof padded);
  GUEST_CHECK(padded[5] == 'f');  // full: no terminator

  const char* const line = "FIRMWARE BOOTOK!";
  GUEST_CHECK(strstr(line, "BOOTOK") == line + 9);
  GUEST_CHECK(strstr(line, "") == line);
  GUEST_CHECK(strstr(line, "BOOTOK!!") == nullptr);
  GUEST_CHECK(strchr(line, '\0') == line + strlen(line));
  GUEST_CHECK(strchr(line, 'Z') == nullptr);

  // The same seed, the same sequence; results within 15 bits.
  srand(7);
  const int first = rand();
  srand(7);
  GUEST_CHECK(rand() == first);
  GUEST_CHECK(first >= 0 && first <= 0x7FFF);
}

}  // namespace rtl_guest
