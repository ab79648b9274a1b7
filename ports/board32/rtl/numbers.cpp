// strtol, as the C library defines it: leading white space, an optional
// sign, then digits of the base; base 0 reads a "0x" prefix as hexadecimal
// and a leading 0 as octal; base 16 allows the "0x" prefix. A value out of
// range gives LONG_MAX or LONG_MIN (there is no errno on the board).
#include <climits>

#include "ports/board32/rtl/c_library.h"

namespace {

constexpr int kMaxBase = 36;
constexpr int kHexBase = 16;
constexpr int kOctalBase = 8;
constexpr int kDecimalBase = 10;
constexpr int kNotADigit = kMaxBase;

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + kDecimalBase;
  if (c >= 'A' && c <= 'Z') return c - 'A' + kDecimalBase;
  return kNotADigit;
}

bool HasHexPrefix(const char* at) {
  return at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && DigitValue(at[2]) < kHexBase;
}

}  // namespace

extern "C" long strtol(const char* text, char** end, int base) {
  const char* at = text;
  while (IsSpace(*at)) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') negative = *at++ == '-';
  if (base < 0 || base == 1 || base > kMaxBase) {
    if (end != nullptr) *end = const_cast<char*>(text);
    return 0;
  }
  // "0x" without a hex digit after it is the number 0 followed by "x".
  if ((base == 0 || base == kHexBase) && HasHexPrefix(at)) {
    at += 2;
    base = kHexBase;
  } else if (base == 0) {
    base = *at == '0' ? kOctalBase : kDecimalBase;
  }
  // Accumulate the magnitude unsigned; the limit depends on the sign.
  const unsigned long limit = negative ? static_cast<unsigned long>(LONG_MAX) + 1UL : LONG_MAX;
  unsigned long magnitude = 0;
  bool overflow = false;
  const char* digitsStart = at;
  for (int digit = DigitValue(*at); digit < base; digit = DigitValue(*++at)) {
    const auto value = static_cast<unsigned long>(digit);
    if (overflow || magnitude > (limit - value) / static_cast<unsigned long>(base)) {
      overflow = true;
      continue;
    }
    magnitude = magnitude * static_cast<unsigned long>(base) + value;
  }
  if (end != nullptr) *end = const_cast<char*>(at == digitsStart ? text : at);
  if (overflow) return negative ? LONG_MIN : LONG_MAX;
  return negative ? static_cast<long>(0UL - magnitude) : static_cast<long>(magnitude);
}
