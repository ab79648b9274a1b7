/*
 * Walks the DOS and PE headers of an image in memory, front to back, and fills a PeHeaders with
 * the offsets and values it finds. Each step checks that the next bytes lie within the given size
 * before reading them, and the first failed check ends the walk with its own status. The section
 * reader and the little-endian helpers check nothing themselves, so they depend on the caller
 * having done so. Words are built byte by byte, so alignment and host byte order do not matter.
 */
#include "image/pe_headers.h"

#include <cstring>

namespace {

// True when [offset, offset + length) lies inside [0, size). 64-bit so that
// counts read from the file cannot wrap the sum.
bool Fits(std::uint64_t offset, std::uint64_t length, std::uint32_t size) {
  // An end equal to size still fits. Offset 0xFFFFFFFE with length 4 gives 0x100000002 and fails,
  // where a 32-bit sum would wrap to 2 and pass.
  return offset + length <= size;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::uint16_t ReadLe16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t ReadLe32(const std::uint8_t* at) {
  // The casts come before the shifts because a byte promotes to signed int, and a top byte of 0x80
  // or more would reach its sign bit.
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

void WriteLe32(std::uint8_t* at, std::uint32_t value) {
  // Lowest byte first: 0x00401000 is stored as 00 10 40 00.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

const char* PeWalkStatusText(PeWalkStatus status) {
  switch (status) {
    case PeWalkStatus::kOk: return "PE executable";
    case PeWalkStatus::kNoDosSignature: return "no MZ signature at offset 0";
    case PeWalkStatus::kDosHeaderTruncated: return "file ends inside the DOS header";
    case PeWalkStatus::kPeOffsetOutsideFile: return "PE header offset at 0x3C points past the end";
    case PeWalkStatus::kNoPeSignature: return "no PE signature where 0x3C points";
    case PeWalkStatus::kOptionalHeaderTruncated: return "file ends inside the PE headers";
    case PeWalkStatus::kDataDirectoryOutsideFile: return "data directory runs past the end";
    case PeWalkStatus::kSectionTableOutsideFile: return "section table runs past the end";
  }
  return "unknown";
}

bool IsStackSectionName(const char* name, std::uint32_t nameSize) {
  // sizeof counts the terminating zero, so this is 6.
  const std::uint32_t wanted = sizeof(pe::kStackSectionName) - 1;
  if (nameSize < wanted) return false;
  for (std::uint32_t i = 0; i < wanted; ++i) {
    if (UpperAscii(name[i]) != UpperAscii(pe::kStackSectionName[i])) return false;
  }
  return true;
}

PeSection ReadPeSection(const std::uint8_t* data, const PeHeaders& headers, std::uint32_t index) {
  const std::uint8_t* entry = data + headers.sectionTableOffset + index * pe::kSectionEntrySize;
  PeSection section;
  // Fills at most 8 of the 9 zeroed bytes, so the last one still ends a name that uses all 8.
  std::memcpy(section.name, entry, pe::kSectionNameSize);
  section.virtualSize = ReadLe32(entry + pe::kSectionVirtualSizeField);
  section.virtualAddress = ReadLe32(entry + pe::kSectionVirtualAddressField);
  section.rawSize = ReadLe32(entry + pe::kSectionRawSizeField);
  section.rawOffset = ReadLe32(entry + pe::kSectionRawOffsetField);
  return section;
}

PeWalkStatus WalkPeHeaders(const std::uint8_t* data, std::uint32_t size, PeHeaders* headers) {
  PeHeaders& h = *headers;
  // Clears results of an earlier walk, so after an early return the fields not reached are 0 and
  // stackSection is -1.
  h = PeHeaders{};
  if (!Fits(pe::kDosSignatureField, 2, size) ||
      ReadLe16(data + pe::kDosSignatureField) != pe::kDosSignature) {
    return PeWalkStatus::kNoDosSignature;
  }
  if (!Fits(pe::kDosPeOffsetField, 4, size)) return PeWalkStatus::kDosHeaderTruncated;
  h.peOffset = ReadLe32(data + pe::kDosPeOffsetField);
  if (!Fits(h.peOffset, pe::kPeSignatureSize, size)) return PeWalkStatus::kPeOffsetOutsideFile;
  if (ReadLe32(data + h.peOffset) != pe::kPeSignature) return PeWalkStatus::kNoPeSignature;

  // The optional header's fixed fields end where the data directory begins.
  const std::uint64_t fileHeader = std::uint64_t{h.peOffset} + pe::kPeSignatureSize;
  const std::uint64_t optionalHeader = fileHeader + pe::kFileHeaderSize;
  // This one check covers the file header and all fixed fields read below, the last of which ends
  // at byte 96.
  if (!Fits(optionalHeader, pe::kDataDirectoryField, size)) {
    return PeWalkStatus::kOptionalHeaderTruncated;
  }
  h.fileHeaderOffset = static_cast<std::uint32_t>(fileHeader);
  h.optionalHeaderOffset = static_cast<std::uint32_t>(optionalHeader);
  const std::uint8_t* optional = data + h.optionalHeaderOffset;
  h.sectionCount = ReadLe16(data + h.fileHeaderOffset + pe::kNumberOfSectionsField);
  h.entryPoint = ReadLe32(optional + pe::kEntryPointField);
  h.baseOfCode = ReadLe32(optional + pe::kBaseOfCodeField);
  h.baseOfData = ReadLe32(optional + pe::kBaseOfDataField);
  h.dataDirectoryCount = ReadLe32(optional + pe::kRvaAndSizesCountField);

  const std::uint64_t directory = optionalHeader + pe::kDataDirectoryField;
  // The product needs 64 bits: a count of 0x20000000 times 8 would be 0 in 32 bits and pass.
  if (!Fits(directory, std::uint64_t{h.dataDirectoryCount} * pe::kDataDirectoryEntrySize, size)) {
    return PeWalkStatus::kDataDirectoryOutsideFile;
  }
  h.dataDirectoryOffset = static_cast<std::uint32_t>(directory);

  // Without sections nothing is read there, so only the address is kept.
  const std::uint64_t sectionTable = optionalHeader + pe::kSectionTableField;
  if (h.sectionCount != 0 &&
      !Fits(sectionTable, std::uint64_t{h.sectionCount} * pe::kSectionEntrySize, size)) {
    return PeWalkStatus::kSectionTableOutsideFile;
  }
  // Must be set before the loop, since ReadPeSection locates entries through it.
  h.sectionTableOffset = static_cast<std::uint32_t>(sectionTable);

  for (std::uint32_t i = 0; i < h.sectionCount; ++i) {
    const PeSection section = ReadPeSection(data, h, i);
    if (IsStackSectionName(section.name, pe::kSectionNameSize)) {  // a later one replaces an earlier
      h.stackSection = static_cast<int>(i);
      // The sum can wrap to 0 and the walk still returns kOk; PreparePeLaunch refuses that value.
      h.stackTop = section.virtualAddress + section.virtualSize;
    }
  }
  return PeWalkStatus::kOk;
}
