// The one formatting engine behind printf, fprintf and the snprintf family.
//
// It reads what the loader's native layer reads (that layer formats with the
// host's C library) and prints it the same way: conversions d i u o x X c s
// p %; flags - 0 + space #; width and precision as digits or *; length
// modifiers hh h l ll z j t. A null %s prints "(null)" (nothing when the
// precision is under 6), a null %p "(nil)", and any other pointer as 0x and
// lower-case hex digits. Floating point is not read: nothing on the board
// prints it. A conversion it does not know is printed as it stands in the
// format, and nothing is taken from the arguments for it.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace rtl {

// Receives the output in pieces, in order.
using FormatSink = void (*)(void* context, const char* bytes, std::size_t length);

// The number of characters produced (all of them, whatever the sink kept).
int vformat(FormatSink sink, void* context, const char* format, va_list args);

}  // namespace rtl
