// Builds small PE images byte by byte for the header-walk, launcher and tool
// tests: independent of the production walk, so a wrong offset there shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_pe {

struct Section {
  std::string name;  // up to 8 characters
  std::uint32_t virtualAddress;
  std::uint32_t virtualSize;
};

// The defaults form a launchable image. .stack covers 0x3000 to 0x4000, beyond the 0x3000-byte
// file, as a section may take memory without having file bytes.
struct Shape {
  std::uint32_t peOffset = 0x80;
  std::uint32_t entryPoint = 0x1010;
  std::uint32_t baseOfCode = 0x1000;
  std::uint32_t baseOfData = 0x2000;
  std::vector<std::uint32_t> directory = {0, 0x2100, 0, 0x2200};  // relative addresses
  std::vector<Section> sections = {{".text", 0x1000, 0x800}, {".stack", 0x3000, 0x1000}};
  std::uint32_t fileSize = 0x3000;
};

inline constexpr std::uint32_t kFileHeaderAt = 4;         // from the PE signature
inline constexpr std::uint32_t kOptionalHeaderAt = 24;    // from the PE signature
// 4 signature bytes, a 20-byte file header and a 224-byte PE32 optional header; with peOffset 0x80
// the table starts at 0x178.
inline constexpr std::uint32_t kSectionTableAt = 24 + 224;

// Little-endian; bits above the low 16 are dropped. The caller keeps at + 1 inside the vector.
inline void Put16(std::vector<std::uint8_t>& b, std::uint32_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& b, std::uint32_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
// The top byte is cast before the shift because it would otherwise be promoted to a signed int,
// which a value of 0x80 or more shifted by 24 does not fit.
inline std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::uint32_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Writes are unchecked, so fileSize must reach past the section table: 0x80 + 248 + 2 * 40 = 0x1C8
// by default. Fields not set here stay 0.
inline std::vector<std::uint8_t> Build(const Shape& shape) {
  std::vector<std::uint8_t> b(shape.fileSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, shape.peOffset);
  const std::uint32_t pe = shape.peOffset;
  b[pe] = 'P';
  b[pe + 1] = 'E';
  Put16(b, pe + kFileHeaderAt, 0x14C);  // i386
  Put16(b, pe + kFileHeaderAt + 2, static_cast<std::uint32_t>(shape.sections.size()));
  const std::uint32_t opt = pe + kOptionalHeaderAt;
  Put16(b, opt, 0x10B);  // PE32
  Put32(b, opt + 16, shape.entryPoint);
  Put32(b, opt + 20, shape.baseOfCode);
  Put32(b, opt + 24, shape.baseOfData);
  Put32(b, opt + 28, 0x110000);  // ImageBase: linked for the load address
  Put32(b, opt + 92, static_cast<std::uint32_t>(shape.directory.size()));
  // The table's place is fixed, leaving room for (224 - 96) / 8 = 16 entries; a seventeenth would
  // land in the first section header.
  for (std::size_t i = 0; i < shape.directory.size(); ++i) {
    Put32(b, opt + 96 + 8 * static_cast<std::uint32_t>(i), shape.directory[i]);
    Put32(b, opt + 100 + 8 * static_cast<std::uint32_t>(i), shape.directory[i] ? 0x40 : 0);
  }
  for (std::size_t i = 0; i < shape.sections.size(); ++i) {
    const std::uint32_t at = pe + kSectionTableAt + 40 * static_cast<std::uint32_t>(i);
    const Section& s = shape.sections[i];
    // Longer names are cut at 8 characters; shorter ones keep the zero fill as padding.
    for (std::size_t c = 0; c < s.name.size() && c < 8; ++c) b[at + c] = static_cast<std::uint8_t>(s.name[c]);
    Put32(b, at + 8, s.virtualSize);
    Put32(b, at + 12, s.virtualAddress);
  }
  return b;
}

}  // namespace test_pe
