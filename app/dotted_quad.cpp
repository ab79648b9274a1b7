#include "app/dotted_quad.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kSlotCount = 4;
constexpr int kSlotSize = 80;
constexpr int kScratchSize = 40;
constexpr std::uint32_t kMaxOctet = 255;

char slots[kSlotCount][kSlotSize];
int nextSlot = 0;

const char* cursor = "";
bool parseError = false;

bool IsDigit(char c) { return c != '\0' && std::strchr("0123456789", c) != nullptr; }

}  // namespace

const char* FormatDottedQuad(std::uint32_t address) {
  char scratch[kScratchSize];
  std::snprintf(scratch, sizeof scratch, "%lu.%lu.%lu.%lu",
                static_cast<unsigned long>(address & 0xFF), static_cast<unsigned long>((address >> 8) & 0xFF),
                static_cast<unsigned long>((address >> 16) & 0xFF), static_cast<unsigned long>(address >> 24));
  char* slot = slots[nextSlot];
  nextSlot = (nextSlot + 1) % kSlotCount;
  std::strncpy(slot, scratch, kSlotSize - 1);
  slot[kSlotSize - 1] = '\0';
  return slot;
}

std::uint32_t NextNumber(const char* text, const char* delimiters) {
  if (text != nullptr) cursor = text;
  while (*cursor == ' ') ++cursor;
  std::uint32_t value = 0;
  for (; IsDigit(*cursor); ++cursor) {
    // Growth stops once the number is out of octet range, so that a long run
    // of digits cannot wrap back into range; the caller refuses it.
    if (value <= kMaxOctet) value = value * 10 + static_cast<std::uint32_t>(*cursor - '0');
  }
  if (*cursor != '\0' && std::strchr(delimiters, *cursor) != nullptr) {
    ++cursor;
  } else {
    parseError = true;
  }
  return value;
}

std::uint32_t ParseDottedQuad(const char* text) {
  parseError = false;
  const std::uint32_t a = NextNumber(text, ".");
  if (parseError) return 0;
  const std::uint32_t b = NextNumber(nullptr, ".");
  if (parseError) return 0;
  const std::uint32_t c = NextNumber(nullptr, ".");
  if (parseError) return 0;
  // Nothing after the fourth number is examined, so its delimiter error is
  // not looked at.
  const std::uint32_t d = NextNumber(nullptr, "");
  // A number above 255 would spill into the next byte; such a text counts as
  // malformed, which the operator sees as 0.0.0.0 in the summary line.
  if (a > kMaxOctet || b > kMaxOctet || c > kMaxOctet || d > kMaxOctet) return 0;
  return a | b << 8 | c << 16 | d << 24;
}
