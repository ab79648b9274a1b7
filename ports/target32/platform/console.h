// Console selection and the runtime library's console I/O.
#pragma once

#include <cstdarg>

inline constexpr int kConsoleBoard = 0;  // the board's screen / keyboard
int SelectConsoleOutput(int mode);
int SelectConsoleInput(int mode);

namespace rtl {

[[gnu::format(printf, 1, 2)]] int printf(const char* format, ...);
int vprintf(const char* format, va_list args);
int puts(const char* text);          // the text, no line end added
int putch(int c);
int getch();                         // waits for a key, no echo
int getche();                        // waits for a key, echoes it
int kbhit();                         // non-zero when a key is waiting
// Line input up to a line feed (not stored), cut to size - 1 characters and
// NUL-terminated. Returns buffer, or null when input has ended.
char* gets(char* buffer, int size);

}  // namespace rtl
