/*
 * Turns text and numbers into single-byte port writes that the probe records or acts on. Line
 * builds on Print, which sends each character at once, without a buffer or a lock, so a thread
 * switch can fall in the middle of a line.
 */
#include "tests/board32/guest/report.h"

#include "ports/board32/pic_regs.h"
#include "tests/board32/guest_layout.h"

namespace guest {
namespace {

constexpr std::uint32_t kFailure = 0xFFFFFFFFu;
constexpr std::uint32_t kRadix = 10;
constexpr int kMaxDigits = 10;

void Out(std::uint16_t port, std::uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

std::uint8_t In(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

}  // namespace

void Print(const char* text) {
  while (*text != '\0') Out(board32test::kTextPort, static_cast<std::uint8_t>(*text++));
}

void Line(const char* label, std::uint32_t value) {
  Print(label);
  Print(" ");
  if (value == kFailure) {
    Print("-1\n");
    return;
  }
  char digits[kMaxDigits + 1];
  // Digits are filled in from the end; ten places hold the largest value, and the do loop still
  // gives 0 one digit.
  int at = kMaxDigits;
  digits[at] = '\0';
  do {
    digits[--at] = static_cast<char>('0' + value % kRadix);
    value /= kRadix;
  } while (value != 0);
  Print(digits + at);
  Print("\n");
}

void UnmaskLine(int line) {
  using namespace kernel::pic;
  const std::uint16_t port = line < kLinesPerChip ? kMasterData : kSlaveData;
  // A set mask bit blocks a line, so only this line's bit is cleared.
  Out(port, static_cast<std::uint8_t>(In(port) & ~(1u << (line % kLinesPerChip))));
}

void RingDoorbell(int line) { Out(board32test::kDoorbellPort, static_cast<std::uint8_t>(line)); }
void RingDoorbell() { RingDoorbell(board32test::kDoorbellLine); }
void RingDoorbellAfter(std::uint8_t ms) { Out(board32test::kAlarmPort, ms); }

}  // namespace guest
