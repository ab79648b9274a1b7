// The formatting engine. The rules below are those of the C library the
// native layer uses, found by comparing outputs case by case (the board
// tests hold the table): the '0' flag pads numbers after their sign or 0x
// and is dropped when a precision is given or '-' is set; strings and
// characters are always padded with blanks; a precision of 0 prints no
// digits for the value 0, except that '#' keeps an octal 0; '+' and ' '
// apply to signed conversions and to pointers.
#include "ports/board32/rtl/format.h"

#include <cstdint>

#include "ports/board32/rtl/c_library.h"

namespace {

enum Flag : unsigned {
  kLeft = 1U << 0,       // '-'
  kZeroPad = 1U << 1,    // '0'
  kPlus = 1U << 2,       // '+'
  kSpace = 1U << 3,      // ' '
  kAlternate = 1U << 4,  // '#'
};

// The length modifier, as the argument's type.
enum class ArgSize { kInt, kChar, kShort, kLong, kLongLong, kSize, kMax, kPtrdiff };

constexpr int kNoPrecision = -1;
constexpr std::size_t kDigitRoom = 24;  // 2^64 - 1 has 22 octal digits
constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kNullString[] = "(null)";
constexpr int kNullStringPrecision = 6;  // a shorter precision prints nothing for a null %s
constexpr char kNullPointer[] = "(nil)";
constexpr std::size_t kPadChunk = 16;
constexpr unsigned kDecimal = 10;
constexpr unsigned kOctal = 8;
constexpr unsigned kHex = 16;
constexpr int kMaxFieldDigits = 9;  // keeps a width or precision within int

struct Conversion {
  unsigned flags = 0;
  int width = 0;
  int precision = kNoPrecision;
  ArgSize size = ArgSize::kInt;
  char letter = '\0';
};

class Output {
 public:
  Output(rtl::FormatSink sink, void* context) : sink_(sink), context_(context) {}

  void Put(const char* bytes, std::size_t length) {
    if (length == 0) return;
    sink_(context_, bytes, length);
    count_ += length;
  }

  void Repeat(char c, int times) {
    char chunk[kPadChunk];
    for (char& slot : chunk) slot = c;
    while (times > 0) {
      const std::size_t now = static_cast<std::size_t>(times) < kPadChunk ? static_cast<std::size_t>(times) : kPadChunk;
      Put(chunk, now);
      times -= static_cast<int>(now);
    }
  }

  [[nodiscard]] int Count() const { return static_cast<int>(count_); }

 private:
  rtl::FormatSink sink_;
  void* context_;
  std::size_t count_ = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of digits as a field width or precision.
int ReadNumber(const char*& at) {
  int value = 0;
  int digits = 0;
  for (; IsDigit(*at); ++at) {
    if (digits++ < kMaxFieldDigits) value = value * static_cast<int>(kDecimal) + (*at - '0');
  }
  return value;
}

const char* ReadFlags(const char* at, Conversion& conversion) {
  for (;; ++at) {
    switch (*at) {
      case '-': conversion.flags |= kLeft; break;
      case '0': conversion.flags |= kZeroPad; break;
      case '+': conversion.flags |= kPlus; break;
      case ' ': conversion.flags |= kSpace; break;
      case '#': conversion.flags |= kAlternate; break;
      default: return at;
    }
  }
}

const char* ReadSize(const char* at, Conversion& conversion) {
  switch (*at) {
    case 'h':
      if (at[1] == 'h') {
        conversion.size = ArgSize::kChar;
        return at + 2;
      }
      conversion.size = ArgSize::kShort;
      return at + 1;
    case 'l':
      if (at[1] == 'l') {
        conversion.size = ArgSize::kLongLong;
        return at + 2;
      }
      conversion.size = ArgSize::kLong;
      return at + 1;
    case 'z': conversion.size = ArgSize::kSize; return at + 1;
    case 'j': conversion.size = ArgSize::kMax; return at + 1;
    case 't': conversion.size = ArgSize::kPtrdiff; return at + 1;
    default: return at;
  }
}

// A signed argument of the conversion's size, widened.
long long SignedArgument(const Conversion& conversion, va_list& args) {
  switch (conversion.size) {
    case ArgSize::kChar: return static_cast<signed char>(va_arg(args, int));
    case ArgSize::kShort: return static_cast<short>(va_arg(args, int));
    case ArgSize::kLong: return va_arg(args, long);
    case ArgSize::kLongLong: return va_arg(args, long long);
    case ArgSize::kSize: return va_arg(args, std::ptrdiff_t);  // the signed type of size_t's width
    case ArgSize::kMax: return va_arg(args, std::intmax_t);
    case ArgSize::kPtrdiff: return va_arg(args, std::ptrdiff_t);
    case ArgSize::kInt: break;
  }
  return va_arg(args, int);
}

unsigned long long UnsignedArgument(const Conversion& conversion, va_list& args) {
  switch (conversion.size) {
    case ArgSize::kChar: return static_cast<unsigned char>(va_arg(args, unsigned));
    case ArgSize::kShort: return static_cast<unsigned short>(va_arg(args, unsigned));
    case ArgSize::kLong: return va_arg(args, unsigned long);
    case ArgSize::kLongLong: return va_arg(args, unsigned long long);
    case ArgSize::kSize: return va_arg(args, std::size_t);
    case ArgSize::kMax: return va_arg(args, std::uintmax_t);
    case ArgSize::kPtrdiff: return static_cast<std::size_t>(va_arg(args, std::ptrdiff_t));
    case ArgSize::kInt: break;
  }
  return va_arg(args, unsigned);
}

// Writes the digits of value at the end of room; returns where they begin.
// Values that fit 32 bits are divided in 32 bits: the board's processor has
// no 64-bit division, and libgcc's helper is only wanted for real 64-bit values.
char* Digits(unsigned long long value, unsigned base, bool upper, char* end) {
  const char* symbols = upper ? kUpperDigits : kLowerDigits;
  char* at = end;
  while (value > UINT32_MAX) {
    *--at = symbols[value % base];
    value /= base;
  }
  auto small = static_cast<std::uint32_t>(value);
  while (small != 0) {
    *--at = symbols[small % base];
    small /= base;
  }
  return at;
}

struct Number {
  unsigned long long magnitude = 0;
  bool negative = false;
  bool signedKind = false;  // '+' and ' ' apply
  unsigned base = kDecimal;
  bool upper = false;
  bool pointer = false;
};

void PutNumber(Output& out, const Conversion& conversion, const Number& number) {
  char room[kDigitRoom];
  char* end = room + kDigitRoom;
  char* digits = end;
  if (!(conversion.precision == 0 && number.magnitude == 0)) {
    digits = number.magnitude == 0 ? end - 1 : Digits(number.magnitude, number.base, number.upper, end);
    if (number.magnitude == 0) *digits = '0';
  }
  const int digitCount = static_cast<int>(end - digits);
  int zeros = conversion.precision > digitCount ? conversion.precision - digitCount : 0;
  // '#' with octal: the number begins with 0, whatever the precision.
  if (number.base == kOctal && (conversion.flags & kAlternate) != 0 && zeros == 0 && (digitCount == 0 || *digits != '0')) {
    zeros = 1;
  }

  char prefix[3];
  std::size_t prefixLength = 0;
  if (number.signedKind) {
    if (number.negative) {
      prefix[prefixLength++] = '-';
    } else if ((conversion.flags & kPlus) != 0) {
      prefix[prefixLength++] = '+';
    } else if ((conversion.flags & kSpace) != 0) {
      prefix[prefixLength++] = ' ';
    }
  }
  const bool hexPrefix = number.pointer || ((conversion.flags & kAlternate) != 0 && number.base == kHex && number.magnitude != 0);
  if (hexPrefix) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = number.upper ? 'X' : 'x';
  }

  const int length = static_cast<int>(prefixLength) + zeros + digitCount;
  const int pad = conversion.width > length ? conversion.width - length : 0;
  const bool left = (conversion.flags & kLeft) != 0;
  const bool zeroPad = (conversion.flags & kZeroPad) != 0 && !left && conversion.precision == kNoPrecision;
  if (!left && !zeroPad) out.Repeat(' ', pad);
  out.Put(prefix, prefixLength);
  if (zeroPad) out.Repeat('0', pad);
  out.Repeat('0', zeros);
  out.Put(digits, static_cast<std::size_t>(digitCount));
  if (left) out.Repeat(' ', pad);
}

void PutField(Output& out, const Conversion& conversion, const char* text, std::size_t length) {
  const int pad = conversion.width > static_cast<int>(length) ? conversion.width - static_cast<int>(length) : 0;
  const bool left = (conversion.flags & kLeft) != 0;
  if (!left) out.Repeat(' ', pad);
  out.Put(text, length);
  if (left) out.Repeat(' ', pad);
}

void PutString(Output& out, const Conversion& conversion, const char* text) {
  if (text == nullptr) {
    const bool fits = conversion.precision == kNoPrecision || conversion.precision >= kNullStringPrecision;
    PutField(out, conversion, kNullString, fits ? sizeof kNullString - 1 : 0);
    return;
  }
  std::size_t length = 0;
  if (conversion.precision == kNoPrecision) {
    length = strlen(text);
  } else {
    const auto limit = static_cast<std::size_t>(conversion.precision);
    while (length < limit && text[length] != '\0') ++length;
  }
  PutField(out, conversion, text, length);
}

// One conversion; false when the conversion letter is not one of ours.
bool Convert(Output& out, const Conversion& conversion, va_list& args) {
  Number number;
  switch (conversion.letter) {
    case 'd':
    case 'i': {
      const long long value = SignedArgument(conversion, args);
      number.negative = value < 0;
      number.magnitude = number.negative ? 0ULL - static_cast<unsigned long long>(value)
                                         : static_cast<unsigned long long>(value);
      number.signedKind = true;
      break;
    }
    case 'u': number.magnitude = UnsignedArgument(conversion, args); break;
    case 'o':
      number.magnitude = UnsignedArgument(conversion, args);
      number.base = kOctal;
      break;
    case 'x':
    case 'X':
      number.magnitude = UnsignedArgument(conversion, args);
      number.base = kHex;
      number.upper = conversion.letter == 'X';
      break;
    case 'p': {
      const void* pointer = va_arg(args, void*);
      if (pointer == nullptr) {
        PutField(out, conversion, kNullPointer, sizeof kNullPointer - 1);
        return true;
      }
      number.magnitude = reinterpret_cast<std::uintptr_t>(pointer);
      number.base = kHex;
      number.pointer = true;
      number.signedKind = true;
      break;
    }
    case 'c': {
      const char c = static_cast<char>(va_arg(args, int));
      PutField(out, conversion, &c, 1);
      return true;
    }
    case 's': PutString(out, conversion, va_arg(args, const char*)); return true;
    case '%': out.Put("%", 1); return true;
    default: return false;
  }
  PutNumber(out, conversion, number);
  return true;
}

}  // namespace

namespace rtl {

int vformat(FormatSink sink, void* context, const char* format, va_list args) {
  if (format == nullptr) return -1;
  Output out(sink, context);
  va_list rest;
  va_copy(rest, args);
  const char* at = format;
  while (*at != '\0') {
    const char* literal = at;
    while (*at != '\0' && *at != '%') ++at;
    out.Put(literal, static_cast<std::size_t>(at - literal));
    if (*at == '\0') break;

    const char* start = at++;
    Conversion conversion;
    at = ReadFlags(at, conversion);
    if (*at == '*') {
      const int width = va_arg(rest, int);
      // A negative width from the arguments is '-' and its size.
      if (width < 0) conversion.flags |= kLeft;
      conversion.width = width < 0 ? -width : width;
      ++at;
    } else {
      conversion.width = ReadNumber(at);
    }
    if (*at == '.') {
      ++at;
      if (*at == '*') {
        const int precision = va_arg(rest, int);
        conversion.precision = precision < 0 ? kNoPrecision : precision;  // negative: as if none was given
        ++at;
      } else {
        conversion.precision = ReadNumber(at);
      }
    }
    at = ReadSize(at, conversion);
    conversion.letter = *at;
    if (!Convert(out, conversion, rest)) {
      out.Put(start, static_cast<std::size_t>(at - start) + (*at != '\0' ? 1 : 0));
    }
    if (*at != '\0') ++at;
  }
  va_end(rest);
  return out.Count();
}

}  // namespace rtl
