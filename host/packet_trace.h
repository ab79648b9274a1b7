// One line that names a packet and its fields, for --trace.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// "CONSOLE seq=3 n=4 text=\"abc\\r\"": type name, then every 32-bit field by
// name, texts quoted with escapes, the CRC trailer in hex. A packet shorter
// than its type needs says so; an unknown type shows its number and length.
[[nodiscard]] std::string DescribePacket(const std::uint8_t* packet, int length);

// Text with control characters and bytes above 126 as escapes (\r, \e, \x9b).
[[nodiscard]] std::string EscapeText(const std::uint8_t* text, int length);

}  // namespace host
