// Hexadecimal as the debugger's remote protocol writes it: numbers most
// significant digit first, byte strings two digits a byte. Every parse is
// checked: a stray character, an odd count or a number wider than its type
// is refused, never guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace board::gdb {

[[nodiscard]] std::optional<std::uint8_t> HexDigitValue(char c);

// A whole text of 1 to 8 digits.
[[nodiscard]] std::optional<std::uint32_t> ParseHexNumber(std::string_view text);

// Two digits a byte; nullopt unless text is exactly that.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

void AppendHexBytes(std::string& out, std::span<const std::uint8_t> bytes);
void AppendHexByte(std::string& out, std::uint8_t byte);
// Little-endian, as registers travel: the bytes of value from the lowest.
void AppendHexLittleEndian(std::string& out, std::uint32_t value, int bytes);
// A number without leading zeros ("0" for zero), as addresses in stop replies.
void AppendHexNumber(std::string& out, std::uint32_t value);

}  // namespace board::gdb
