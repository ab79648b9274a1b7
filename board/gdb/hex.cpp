/*
 * Converts between hex text and the values carried in packets. The parsers build on HexDigitValue,
 * take digits of either case and return nullopt on a bad one, so a partial result never gets out.
 * The writers append lower-case digits to the caller's string and leave what it already holds.
 */
#include "board/gdb/hex.h"

namespace board::gdb {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr int kBitsPerDigit = 4;
constexpr int kMaxNumberDigits = 8;  // 32 bits
constexpr std::uint8_t kLowNibble = 0x0F;
constexpr int kDecimalDigits = 10;

}  // namespace

std::optional<std::uint8_t> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + kDecimalDigits);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + kDecimalDigits);
  return std::nullopt;
}

std::optional<std::uint32_t> ParseHexNumber(std::string_view text) {
  // With at most eight digits, the shifts below push nothing out of the 32 bits. Leading zeros
  // count too: "000000001" is refused.
  if (text.empty() || text.size() > kMaxNumberDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const std::optional<std::uint8_t> digit = HexDigitValue(c);
    if (!digit) return std::nullopt;
    value = (value << kBitsPerDigit) | *digit;
  }
  return value;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  // An even length keeps text[i + 1] in range. Empty text passes and gives an empty vector, not
  // nullopt.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const std::optional<std::uint8_t> high = HexDigitValue(text[i]);
    const std::optional<std::uint8_t> low = HexDigitValue(text[i + 1]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>((*high << kBitsPerDigit) | *low));
  }
  return bytes;
}

void AppendHexByte(std::string& out, std::uint8_t byte) {
  out.push_back(kDigits[byte >> kBitsPerDigit]);
  out.push_back(kDigits[byte & kLowNibble]);
}

void AppendHexBytes(std::string& out, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) AppendHexByte(out, byte);
}

// 0x12345678 gives "78563412" with bytes 4 and "7856" with bytes 2. More than 4 is not allowed:
// shifting a 32-bit value by 32 or more is undefined.
void AppendHexLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) AppendHexByte(out, static_cast<std::uint8_t>(value >> (8 * i)));
}

void AppendHexNumber(std::string& out, std::uint32_t value) {
  // Starts at the top digit, shift 28, and skips zeros: 0x1F0 stops at shift 8 and gives "1f0".
  // The skipping ends at shift 0 at the latest, which leaves zero its single digit.
  int shift = (kMaxNumberDigits - 1) * kBitsPerDigit;
  while (shift > 0 && ((value >> shift) & kLowNibble) == 0) shift -= kBitsPerDigit;
  for (; shift >= 0; shift -= kBitsPerDigit) out.push_back(kDigits[(value >> shift) & kLowNibble]);
}

}  // namespace board::gdb
