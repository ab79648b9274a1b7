// The one walk over an image's DOS and PE headers, shared by the launcher and
// the image tool. Every offset it hands out was checked against the size it was
// given, so a caller may read or patch there without further checks.
#pragma once

#include <cstdint>

// Header layout (PE32). Offsets are in bytes from the start of the structure named.
namespace pe {
inline constexpr std::uint32_t kDosSignatureField = 0;         // DOS header, 16 bits
inline constexpr std::uint16_t kDosSignature = 0x5A4D;         // "MZ"
inline constexpr std::uint32_t kDosPeOffsetField = 0x3C;       // DOS header, 32 bits: file offset of the PE signature
inline constexpr std::uint32_t kDosHeaderSize = 0x40;          // up to and including that offset
inline constexpr std::uint32_t kPeSignature = 0x00004550;      // "PE" and two zero bytes
inline constexpr std::uint32_t kPeSignatureSize = 4;           // the file header follows it
inline constexpr std::uint32_t kMachineField = 0;              // file header, 16 bits
inline constexpr std::uint16_t kMachineI386 = 0x014C;
inline constexpr std::uint32_t kNumberOfSectionsField = 2;     // file header, 16 bits
inline constexpr std::uint32_t kOptionalHeaderSizeField = 16;  // file header, 16 bits: SizeOfOptionalHeader
inline constexpr std::uint32_t kFileHeaderSize = 20;           // the optional header follows it
inline constexpr std::uint32_t kMagicField = 0;                // optional header, 16 bits
inline constexpr std::uint16_t kMagicPe32 = 0x010B;
inline constexpr std::uint32_t kEntryPointField = 16;          // optional header, 32 bits: AddressOfEntryPoint
inline constexpr std::uint32_t kBaseOfCodeField = 20;          // optional header, 32 bits
inline constexpr std::uint32_t kBaseOfDataField = 24;          // optional header, 32 bits
inline constexpr std::uint32_t kImageBaseField = 28;           // optional header, 32 bits: the address linked for
inline constexpr std::uint32_t kSectionAlignmentField = 32;    // optional header, 32 bits
inline constexpr std::uint32_t kFileAlignmentField = 36;       // optional header, 32 bits
inline constexpr std::uint32_t kSizeOfImageField = 56;         // optional header, 32 bits: bytes the image spans in memory
inline constexpr std::uint32_t kSizeOfHeadersField = 60;       // optional header, 32 bits: headers as they lie in the file
inline constexpr std::uint32_t kRvaAndSizesCountField = 92;    // optional header, 32 bits: NumberOfRvaAndSizes
inline constexpr std::uint32_t kDataDirectoryField = 96;       // optional header: first data-directory entry
inline constexpr std::uint32_t kDataDirectoryEntrySize = 8;    // relative address (patched), then size
inline constexpr std::uint32_t kImportDirectory = 1;           // data-directory indices
inline constexpr std::uint32_t kBaseRelocationDirectory = 5;
inline constexpr std::uint32_t kDelayImportDirectory = 13;
inline constexpr std::uint32_t kSectionTableField = 224;       // from the optional header; its size field is not consulted
inline constexpr std::uint32_t kSectionEntrySize = 40;
inline constexpr std::uint32_t kSectionNameSize = 8;           // not zero-terminated when all 8 are used
inline constexpr std::uint32_t kSectionVirtualSizeField = 8;   // 32 bits
inline constexpr std::uint32_t kSectionVirtualAddressField = 12;  // 32 bits, relative address
inline constexpr std::uint32_t kSectionRawSizeField = 16;      // 32 bits: SizeOfRawData
inline constexpr std::uint32_t kSectionRawOffsetField = 20;    // 32 bits: PointerToRawData
inline constexpr char kStackSectionName[] = ".stack";          // matched by its 6 characters, any case
}  // namespace pe

// Why an image is not a PE executable the launcher can read; kOk when it is.
enum class PeWalkStatus {
  kOk,
  kNoDosSignature,             // shorter than 2 bytes, or not "MZ"
  kDosHeaderTruncated,         // ends before the PE offset at 0x3C is complete
  kPeOffsetOutsideFile,        // the PE signature would lie past the end
  kNoPeSignature,              // not "PE" and two zero bytes
  kOptionalHeaderTruncated,    // ends inside the fields up to the data directory
  kDataDirectoryOutsideFile,   // NumberOfRvaAndSizes entries run past the end
  kSectionTableOutsideFile,    // NumberOfSections entries run past the end
};
[[nodiscard]] const char* PeWalkStatusText(PeWalkStatus status);

// What the walk found. Offsets are from the start of the image.
struct PeHeaders {
  std::uint32_t peOffset = 0;              // the PE signature (value at 0x3C)
  std::uint32_t fileHeaderOffset = 0;
  std::uint32_t optionalHeaderOffset = 0;
  std::uint32_t sectionTableOffset = 0;
  std::uint32_t sectionCount = 0;
  std::uint32_t entryPoint = 0;            // AddressOfEntryPoint as stored (relative)
  std::uint32_t baseOfCode = 0;
  std::uint32_t baseOfData = 0;
  std::uint32_t dataDirectoryOffset = 0;
  std::uint32_t dataDirectoryCount = 0;    // NumberOfRvaAndSizes
  int stackSection = -1;                   // the last section named ".stack...", -1 when none
  std::uint32_t stackTop = 0;              // its VirtualAddress + VirtualSize, as stored (relative)

  [[nodiscard]] bool HasStack() const { return stackSection >= 0; }
};

// Walks data[0, size). Fills *headers only as far as it got; kOk means every
// field above and every section entry lies inside the data.
[[nodiscard]] PeWalkStatus WalkPeHeaders(const std::uint8_t* data, std::uint32_t size,
                                         PeHeaders* headers);

struct PeSection {
  char name[pe::kSectionNameSize + 1] = {};  // zero-terminated copy
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawOffset = 0;
};
// Section `index` (< sectionCount) of an image that walked with kOk.
[[nodiscard]] PeSection ReadPeSection(const std::uint8_t* data, const PeHeaders& headers,
                                      std::uint32_t index);
// ".stack" by its first 6 characters without regard to case; ".stac" is not.
[[nodiscard]] bool IsStackSectionName(const char* name, std::uint32_t nameSize);

// The header words the launcher adds the image address to: the relative
// address of every data-directory entry that is not 0, then BaseOfCode,
// BaseOfData and AddressOfEntryPoint.
enum class PePatchField { kDataDirectory, kBaseOfCode, kBaseOfData, kEntryPoint };
struct PePatch {
  PePatchField field;
  std::uint32_t directoryIndex;  // for kDataDirectory
  std::uint32_t offset;          // of the 32-bit word in the image
  std::uint32_t value;           // as stored before the patch
};
// Calls visit(const PePatch&) for each word in patch order, reading each value
// just before its visit. For an image that walked with kOk.
template <class Visit>
void ForEachPePatch(const std::uint8_t* data, const PeHeaders& headers, Visit&& visit);

[[nodiscard]] std::uint16_t ReadLe16(const std::uint8_t* at);
[[nodiscard]] std::uint32_t ReadLe32(const std::uint8_t* at);
void WriteLe32(std::uint8_t* at, std::uint32_t value);

// --- implementation of the template ---
template <class Visit>
void ForEachPePatch(const std::uint8_t* data, const PeHeaders& headers, Visit&& visit) {
  for (std::uint32_t i = 0; i < headers.dataDirectoryCount; ++i) {
    const std::uint32_t offset = headers.dataDirectoryOffset + i * pe::kDataDirectoryEntrySize;
    const std::uint32_t value = ReadLe32(data + offset);
    if (value != 0) visit(PePatch{PePatchField::kDataDirectory, i, offset, value});
  }
  const struct {
    PePatchField field;
    std::uint32_t at;
  } kFieldPatches[] = {
      {PePatchField::kBaseOfCode, pe::kBaseOfCodeField},
      {PePatchField::kBaseOfData, pe::kBaseOfDataField},
      {PePatchField::kEntryPoint, pe::kEntryPointField},
  };
  for (const auto& patch : kFieldPatches) {
    const std::uint32_t offset = headers.optionalHeaderOffset + patch.at;
    visit(PePatch{patch.field, 0, offset, ReadLe32(data + offset)});
  }
}
