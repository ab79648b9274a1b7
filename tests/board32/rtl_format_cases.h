// Formatting cases: X(name, expected output, format, arguments...). The
// test checks each against the host's snprintf (the native layer's
// formatter), the guest each against the runtime's. Arguments carry their
// types, so they mean the same on the 64-bit host and the 32-bit board.
//
// Boundaries covered: the most negative int; precision 0 with the value 0;
// '0' dropped by a precision and by '-'; '#' on 0 and on octal; sign flags
// on unsigned (ignored) and on pointers; '*' width and precision, negative
// included; hh and h cutting wider values; 64-bit values past 32 bits;
// strings cut by a precision; a null string and pointer; '0' on %s and %c.
#pragma once

#include <cstddef>

namespace rtl_guest {
// Null through a volatile, so that the compiler cannot see it and warn.
inline const char* NullText() {
  static const char* volatile none = nullptr;
  return none;
}
inline void* NullPointer() {
  static void* volatile none = nullptr;
  return none;
}
}  // namespace rtl_guest

#define RTL_FORMAT_CASES(X)                                                    \
  X(plain_text, "no conversions", "no conversions")                          \
  X(percent, "100%", "100%%")                                                \
  X(decimal, "42 -7", "%d %i", 42, -7)                                       \
  X(most_negative_int, "-2147483648", "%d", -2147483647 - 1)                 \
  X(unsigned_all_ones, "4294967295", "%u", 4294967295U)                     \
  X(hex_cases, "ff FF", "%x %X", 255U, 255U)                                 \
  X(octal, "17", "%o", 15U)                                                  \
  X(width_right, "[   42]", "[%5d]", 42)                                     \
  X(width_left, "[42   ]", "[%-5d]", 42)                                     \
  X(zero_pad_negative, "-0042", "%05d", -42)                                 \
  X(zero_pad_dropped_by_precision, "  042", "%05.3d", 42)                    \
  X(zero_pad_dropped_by_left, "42   |", "%-05d|", 42)                        \
  X(plus_and_space, "+5  5 -5", "%+d % d % d", 5, 5, -5)                      \
  X(plus_ignored_on_unsigned, "5", "%u", 5U)                                 \
  X(precision_zero_of_zero, "[]", "[%.0d]", 0)                               \
  X(precision_zero_width, "[   ]", "[%3.0x]", 0U)                            \
  X(alternate_hex, "0x1f 0X1F 0", "%#x %#X %#x", 31U, 31U, 0U)               \
  X(alternate_hex_zero_pad, "0x001f", "%#06x", 31U)                          \
  X(alternate_octal, "010 0 0", "%#o %#o %#.0o", 8U, 0U, 0U)                 \
  X(loader_address, "0011A2B3", "%08X", 0x11A2B3U)                           \
  X(loader_mac_byte, "0A.FF", "%02X.%02X", 10U, 255U)                        \
  X(star_width, "[  x]", "[%*s]", 3, "x")                                    \
  X(star_negative_width, "[x  ]", "[%*s]", -3, "x")                          \
  X(star_precision, "[abc]", "[%.*s]", 3, "abcdef")                          \
  X(star_negative_precision, "[abcdef]", "[%.*s]", -1, "abcdef")             \
  X(string_precision, "C:\\RIZ", "%.6s", "C:\\RIZEZU1.BIN")                  \
  X(string_width_and_precision, "[   ab]", "[%5.2s]", "abc")                 \
  X(string_zero_flag_pads_blanks, "[   ab]", "[%05s]", "ab")                 \
  X(character, "[a][  b][c  ]", "[%c][%3c][%-3c]", 'a', 'b', 'c')            \
  X(character_zero_flag_pads_blanks, "[    z]", "[%05c]", 'z')               \
  X(char_length_cuts, "44 -1", "%hhd %hhd", 300, 255)                        \
  X(short_length_cuts, "4464 -1", "%hu %hd", 70000, 65535)                   \
  X(long_values, "-123456 4000000000", "%ld %lu", -123456L, 4000000000UL)    \
  X(long_long_past_32_bits, "12345678901234 -9", "%lld %lld", 12345678901234LL, -9LL) \
  X(long_long_hex, "123456789abcdef", "%llx", 0x123456789ABCDEFULL)          \
  X(long_long_extremes, "-9223372036854775808 18446744073709551615", "%lld %llu", \
    -9223372036854775807LL - 1, 18446744073709551615ULL)                     \
  X(size_length, "7 -3", "%zu %zd", static_cast<std::size_t>(7), static_cast<std::ptrdiff_t>(-3)) \
  X(pointer, "0x1234", "%p", reinterpret_cast<void*>(0x1234))                \
  X(pointer_flags, "+0x1234|0x00001234|0x1234  |", "%+p|%010p|%-8p|",         \
    reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0x1234)) \
  X(null_string, "(null)|", "%s|", rtl_guest::NullText())                   \
  X(null_string_short_precision, "[]", "[%.3s]", rtl_guest::NullText())      \
  X(null_pointer, "[(nil)]", "[%p]", rtl_guest::NullPointer())               \
  X(loader_boot_config_line, "FW1=C:\\RIZEZU1.BIN\n", "%s%s\n", "FW1=", "C:\\RIZEZU1.BIN") \
  X(loader_dotted_quad, "192.168.1.254", "%lu.%lu.%lu.%lu", 192UL, 168UL, 1UL, 254UL)
