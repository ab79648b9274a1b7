// Text conversion of 32-bit IPv4 addresses as config.dat holds them: the
// first number of the dotted form in the least significant byte.
#pragma once

#include <cstdint>

// "%lu.%lu.%lu.%lu", least significant byte first, in the next of four
// static slots: a result stays valid until four further calls.
const char* FormatDottedQuad(std::uint32_t address);

// The address written in text, or 0 when the text is malformed. Not
// reentrant: the cursor and the error flag are static (menu thread only).
std::uint32_t ParseDottedQuad(const char* text);

// One step of the parse: starts at text when given, else at the cursor;
// skips spaces, reads decimal digits, then steps over one of delimiters or
// sets the error flag.
std::uint32_t NextNumber(const char* text, const char* delimiters);
