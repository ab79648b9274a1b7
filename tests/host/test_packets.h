// Builds packets as the board sends them: a type byte, 32-bit little-endian
// words, then text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "link/packets.h"

namespace host_test {

inline std::vector<std::uint8_t> Packet(std::uint8_t type, std::initializer_list<std::int32_t> words,
                                        const std::string& text = "") {
  std::vector<std::uint8_t> packet{type};
  for (const std::int32_t word : words) {
    packet.resize(packet.size() + 4);
    packet::PutLe32(&packet[packet.size() - 4], word);
  }
  packet.insert(packet.end(), text.begin(), text.end());
  return packet;
}

}  // namespace host_test
