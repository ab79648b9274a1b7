/*
 * Collects sections, an entry point and data directories, then serialises them into one byte
 * vector. A section's address is fixed when it is added, from the section before it, so the order
 * of the AddSection calls is the order in memory and in the file. Build checks that order, sizes a
 * zero-filled buffer and lets the header writers put fields into it at computed offsets; whatever
 * they leave alone stays zero. Section data is copied in last, at each section's RVA. Building
 * only reads the collected state, so it can be repeated.
 */
#include "tools/pe_builder.h"

#include <algorithm>
#include <stdexcept>

#include "image/pe_headers.h"

namespace fwbuild {
namespace {

// --- DOS header (offsets from the file start) ---
constexpr std::uint32_t kDosLastPageBytesField = 0x02;   // e_cblp
constexpr std::uint32_t kDosPagesField = 0x04;           // e_cp, 512-byte pages
constexpr std::uint32_t kDosHeaderParagraphsField = 0x08;  // e_cparhdr
constexpr std::uint32_t kDosMaxAllocField = 0x0C;        // e_maxalloc
constexpr std::uint32_t kDosStackPointerField = 0x10;    // e_sp
constexpr std::uint32_t kDosRelocTableField = 0x18;      // e_lfarlc
constexpr std::uint32_t kDosParagraph = 16;
constexpr std::uint32_t kDosPage = 512;
constexpr std::uint16_t kDosAllMemory = 0xFFFF;  // e_maxalloc: as much as DOS has
constexpr std::uint16_t kDosStackTop = 0xB8;     // e_sp: above the stub, which pushes little
// The real-mode program behind the DOS header, run when the file is started
// under DOS: print the text that follows it and exit with code 1.
constexpr std::uint8_t kDosStubCode[] = {
    0x0E,              // push cs
    0x1F,              // pop ds
    0xBA, 0x0E, 0x00,  // mov dx, 000Eh      the text, right after this code
    0xB4, 0x09,        // mov ah, 09h        print a '$'-terminated text
    0xCD, 0x21,        // int 21h
    0xB8, 0x01, 0x4C,  // mov ax, 4C01h      exit with code 1
    0xCD, 0x21,        // int 21h
};
// DOS function 09h stops at the '$', so the array's closing NUL is not needed in the file and is
// left out when the text is copied.
constexpr char kDosStubText[] = "Board image, not a DOS program.\r\n$";
constexpr std::uint32_t kPeOffset = 0x80;  // e_lfanew: DOS header + stub fit below it
// 64 header bytes + 14 code bytes + 35 text bytes = 113, within the 128 available. A longer text
// that broke this would be overwritten by the PE signature.
static_assert(pe::kDosHeaderSize + sizeof(kDosStubCode) + sizeof(kDosStubText) <= kPeOffset);

// --- file header (after the PE signature) ---
constexpr std::uint32_t kCharacteristicsField = 18;     // 16 bits
constexpr std::uint16_t kRelocsStripped = 0x0001;    // runs only at its image base
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kLineNumsStripped = 0x0004;
constexpr std::uint16_t kLocalSymsStripped = 0x0008;
constexpr std::uint16_t k32BitMachine = 0x0100;

// --- optional header (PE32) ---
constexpr std::uint32_t kOptionalHeaderSize = pe::kSectionTableField;  // 224, the section table follows
constexpr std::uint32_t kLinkerVersionField = 2;          // major, minor bytes
constexpr std::uint32_t kSizeOfCodeField = 4;
constexpr std::uint32_t kSizeOfInitializedDataField = 8;
constexpr std::uint32_t kSizeOfUninitializedDataField = 12;
constexpr std::uint32_t kOsVersionField = 40;             // major, minor, 16 bits each
constexpr std::uint32_t kSubsystemVersionField = 48;      // major, minor, 16 bits each
constexpr std::uint32_t kSubsystemField = 68;             // 16 bits
constexpr std::uint16_t kSubsystemConsole = 3;            // a console program, as the loader is
constexpr std::uint32_t kStackReserveField = 72;
constexpr std::uint32_t kStackCommitField = 76;
constexpr std::uint32_t kHeapReserveField = 80;
constexpr std::uint32_t kHeapCommitField = 84;
constexpr std::uint32_t kReserveSize = 0x100000;
constexpr std::uint32_t kCommitSize = 0x1000;
constexpr std::uint8_t kLinkerVersion = 1;
constexpr std::uint16_t kSystemVersion = 4;
// 96 + 16 * 8 = 224: the directory array must end exactly where the section table starts.
static_assert(pe::kDataDirectoryField + kDataDirectoryCount * pe::kDataDirectoryEntrySize ==
              kOptionalHeaderSize);

// --- section table entry ---
constexpr std::uint32_t kSectionCharacteristicsField = 36;

// 128 + 4 + 20 + 224 = 376, before any room for section entries.
constexpr std::uint32_t kHeadersEnd = kPeOffset + pe::kPeSignatureSize + pe::kFileHeaderSize +
                                      kOptionalHeaderSize;  // first section table entry

// Stores the low byte first, as PE fields require. There is no bounds check: the caller's field
// must lie inside the buffer, which holds for the header writers because Build makes it at least
// HeadersSize() long.
void Put16(std::vector<std::uint8_t>& file, std::uint32_t at, std::uint16_t value) {
  file[at] = static_cast<std::uint8_t>(value);
  file[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& file, std::uint32_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct KindTraits {
  SectionKind kind;
  std::uint32_t flags;
};
// A new SectionKind needs a row here and a case in WriteOptionalHeader; without a row its section
// would get no flags at all.
constexpr KindTraits kKindTraits[] = {
    {SectionKind::kCode, section_flags::kCode | section_flags::kExecute | section_flags::kRead},
    {SectionKind::kReadOnlyData, section_flags::kInitializedData | section_flags::kRead},
    {SectionKind::kData,
     section_flags::kInitializedData | section_flags::kRead | section_flags::kWrite},
    {SectionKind::kUninitialized,
     section_flags::kUninitializedData | section_flags::kRead | section_flags::kWrite},
};

std::uint32_t FlagsOf(SectionKind kind) {
  for (const KindTraits& traits : kKindTraits) {
    if (traits.kind == kind) return traits.flags;
  }
  return 0;
}

// AddSection, Build and WriteSectionTable all ask this, so they agree on which sections occupy
// space in the file.
bool HasFileData(SectionKind kind) { return kind != SectionKind::kUninitialized; }

}  // namespace

PeBuilder::PeBuilder(const PeLayout& layout) : layout_(layout) {
  const std::uint32_t a = layout_.alignment;
  // A power of two shares no bit with its predecessor: 0x200 & 0x1FF is 0, but 0x300 & 0x2FF is
  // 0x200. The lower bound also rejects 0, which would pass the bit test. Align depends on this
  // check.
  if (a < kDosPage || (a & (a - 1)) != 0) {
    throw std::invalid_argument("PE alignment must be a power of two of at least 512");
  }
  if (layout_.maxSections < 1) throw std::invalid_argument("PE image needs room for a section");
}

// Rounds up to a multiple of the alignment by clearing the low bits, which works only for powers
// of two. With 0x200, 0x201 becomes 0x400, while 0 and 0x200 stay as they are.
std::uint32_t PeBuilder::Align(std::uint32_t value) const {
  return (value + layout_.alignment - 1) & ~(layout_.alignment - 1);
}

// Counts the reserved entries, not the used ones, so the result is the same before and after
// sections are added. With the defaults: 376 + 8 * 40 = 696, rounded up to 1024.
std::uint32_t PeBuilder::HeadersSize() const {
  return Align(kHeadersEnd + static_cast<std::uint32_t>(layout_.maxSections) * pe::kSectionEntrySize);
}

std::uint32_t PeBuilder::NextSectionRva() const {
  if (sections_.empty()) return HeadersSize();
  const Section& last = sections_.back();
  // An empty section counts as one byte here, so it still takes a whole alignment unit and the
  // next section gets an RVA of its own.
  return last.rva + Align(std::max<std::uint32_t>(last.virtualSize, 1));
}

std::uint32_t PeBuilder::AddSection(std::string_view name, SectionKind kind,
                                    std::vector<std::uint8_t> data, std::uint32_t virtualSize) {
  // Another entry could run past the reserved headers into the first section's data.
  if (static_cast<int>(sections_.size()) >= layout_.maxSections) {
    throw std::logic_error("PE image: more sections than the headers have room for");
  }
  if (name.size() > pe::kSectionNameSize) throw std::invalid_argument("section name too long");
  // Data passed for an uninitialised section is dropped without an error; its virtualSize is kept
  // as given, even 0. For the other kinds a virtualSize above data.size() is allowed and leaves a
  // zero tail in memory.
  if (!HasFileData(kind)) {
    data.clear();
  } else if (virtualSize == 0) {
    virtualSize = static_cast<std::uint32_t>(data.size());
  } else if (virtualSize < data.size()) {
    throw std::invalid_argument("section data larger than its virtual size");
  }
  // Must be taken before the push_back, since NextSectionRva() looks at the last section in the
  // list.
  const std::uint32_t rva = NextSectionRva();
  sections_.push_back(Section{std::string(name), kind, std::move(data), virtualSize, rva});
  return rva;
}

void PeBuilder::SetEntryPoint(std::uint32_t rva) { entryPoint_ = rva; }

// Overwrites an earlier entry for the same index. The range is not compared with the sections;
// entries never set are written as zeros.
void PeBuilder::SetDataDirectory(int index, std::uint32_t rva, std::uint32_t size) {
  if (index < 0 || index >= kDataDirectoryCount) throw std::out_of_range("data directory index");
  directories_[index] = Directory{rva, size};
}

std::vector<std::uint8_t> PeBuilder::Build() const {
  bool uninitializedSeen = false;
  // With no sections the file is just the padded headers.
  std::uint32_t fileSize = HeadersSize();
  for (const Section& section : sections_) {
    if (HasFileData(section.kind)) {
      if (uninitializedSeen) {
        throw std::logic_error("PE image: a section with file data after one without");
      }
      // RVAs only grow, so the last section with file data decides the length. Its data size is
      // used, not its virtual size, so a zero tail after the final data is not stored.
      fileSize = section.rva + Align(static_cast<std::uint32_t>(section.data.size()));
    } else {
      uninitializedSeen = true;
    }
  }
  // The zero fill supplies the reserved header fields, the name padding and the gaps between
  // sections.
  std::vector<std::uint8_t> file(fileSize, 0);
  WriteDosHeader(file);
  WriteFileHeader(file);
  WriteOptionalHeader(file);
  WriteSectionTable(file);
  for (const Section& section : sections_) {
    // Uninitialised sections have empty data, so nothing is copied for them, even though their RVA
    // may lie beyond the end of the file.
    std::copy(section.data.begin(), section.data.end(), file.begin() + section.rva);
  }
  return file;
}

void PeBuilder::WriteDosHeader(std::vector<std::uint8_t>& file) const {
  Put16(file, pe::kDosSignatureField, pe::kDosSignature);
  // The DOS size fields describe only the part below the PE signature: 128 % 512 = 128 bytes in
  // the last page, and (128 + 511) / 512 = 1 page.
  Put16(file, kDosLastPageBytesField, static_cast<std::uint16_t>(kPeOffset % kDosPage));
  Put16(file, kDosPagesField, static_cast<std::uint16_t>((kPeOffset + kDosPage - 1) / kDosPage));
  // 64 / 16 = 4 paragraphs, so DOS loads the program from offset 64, where the stub code is copied
  // below.
  Put16(file, kDosHeaderParagraphsField, static_cast<std::uint16_t>(pe::kDosHeaderSize / kDosParagraph));
  Put16(file, kDosMaxAllocField, kDosAllMemory);
  Put16(file, kDosStackPointerField, kDosStackTop);
  Put16(file, kDosRelocTableField, static_cast<std::uint16_t>(pe::kDosHeaderSize));  // marks a new-format file
  Put32(file, pe::kDosPeOffsetField, kPeOffset);
  std::copy(std::begin(kDosStubCode), std::end(kDosStubCode), file.begin() + pe::kDosHeaderSize);
  // Has to follow the code directly: the stub loads dx with 000Eh = 14, the length of the code.
  std::copy(std::begin(kDosStubText), std::end(kDosStubText) - 1,
            file.begin() + pe::kDosHeaderSize + sizeof(kDosStubCode));
}

void PeBuilder::WriteFileHeader(std::vector<std::uint8_t>& file) const {
  Put32(file, kPeOffset, pe::kPeSignature);
  const std::uint32_t header = kPeOffset + pe::kPeSignatureSize;
  Put16(file, header + pe::kMachineField, pe::kMachineI386);
  // The number really added, which may be smaller than the room reserved for entries.
  Put16(file, header + pe::kNumberOfSectionsField, static_cast<std::uint16_t>(sections_.size()));
  // Time stamp, symbol table and symbol count stay 0: the same input gives
  // the same file, byte for byte.
  Put16(file, header + pe::kOptionalHeaderSizeField, static_cast<std::uint16_t>(kOptionalHeaderSize));
  Put16(file, header + kCharacteristicsField,
        kRelocsStripped | kExecutableImage | kLineNumsStripped | kLocalSymsStripped | k32BitMachine);
}

// Derives the size and base fields from the sections in one pass, then writes them with the fixed
// values and the directories.
void PeBuilder::WriteOptionalHeader(std::vector<std::uint8_t>& file) const {
  const std::uint32_t header = kPeOffset + pe::kPeSignatureSize + pe::kFileHeaderSize;
  std::uint32_t sizeOfCode = 0, sizeOfData = 0, sizeOfBss = 0;
  std::uint32_t baseOfCode = 0, baseOfData = 0;
  std::uint32_t sizeOfImage = HeadersSize();
  for (const Section& section : sections_) {
    const std::uint32_t aligned = Align(section.virtualSize);
    switch (section.kind) {
      case SectionKind::kCode:
        sizeOfCode += aligned;
        // 0 can mean "not set yet" because the headers come first, so no section has RVA 0. The
        // first section of the kind wins.
        if (baseOfCode == 0) baseOfCode = section.rva;
        break;
      case SectionKind::kReadOnlyData:
      case SectionKind::kData:
        sizeOfData += aligned;
        if (baseOfData == 0) baseOfData = section.rva;
        break;
      case SectionKind::kUninitialized:
        sizeOfBss += aligned;
        break;
    }
    // Overwritten on each pass, so the last section's end remains. It uses the same one-byte
    // minimum as NextSectionRva(), which makes the two results equal.
    sizeOfImage = section.rva + Align(std::max<std::uint32_t>(section.virtualSize, 1));
  }
  Put16(file, header + pe::kMagicField, pe::kMagicPe32);
  file[header + kLinkerVersionField] = kLinkerVersion;
  Put32(file, header + kSizeOfCodeField, sizeOfCode);
  Put32(file, header + kSizeOfInitializedDataField, sizeOfData);
  Put32(file, header + kSizeOfUninitializedDataField, sizeOfBss);
  // Stays 0 unless SetEntryPoint was called.
  Put32(file, header + pe::kEntryPointField, entryPoint_);
  Put32(file, header + pe::kBaseOfCodeField, baseOfCode);
  Put32(file, header + pe::kBaseOfDataField, baseOfData);
  Put32(file, header + pe::kImageBaseField, layout_.imageBase);
  Put32(file, header + pe::kSectionAlignmentField, layout_.alignment);
  Put32(file, header + pe::kFileAlignmentField, layout_.alignment);
  Put16(file, header + kOsVersionField, kSystemVersion);
  Put16(file, header + kSubsystemVersionField, kSystemVersion);
  Put32(file, header + pe::kSizeOfImageField, sizeOfImage);
  Put32(file, header + pe::kSizeOfHeadersField, HeadersSize());
  Put16(file, header + kSubsystemField, kSubsystemConsole);
  Put32(file, header + kStackReserveField, kReserveSize);
  Put32(file, header + kStackCommitField, kCommitSize);
  Put32(file, header + kHeapReserveField, kReserveSize);
  Put32(file, header + kHeapCommitField, kCommitSize);
  Put32(file, header + pe::kRvaAndSizesCountField, kDataDirectoryCount);
  for (int i = 0; i < kDataDirectoryCount; ++i) {
    const std::uint32_t entry = header + pe::kDataDirectoryField + i * pe::kDataDirectoryEntrySize;
    Put32(file, entry, directories_[i].rva);
    Put32(file, entry + 4, directories_[i].size);
  }
}

void PeBuilder::WriteSectionTable(std::vector<std::uint8_t>& file) const {
  std::uint32_t entry = kHeadersEnd;
  for (const Section& section : sections_) {
    // A name of the full 8 characters has no NUL after it; shorter ones are padded by the buffer's
    // zeros.
    std::copy(section.name.begin(), section.name.end(), file.begin() + entry);
    Put32(file, entry + pe::kSectionVirtualSizeField, section.virtualSize);
    Put32(file, entry + pe::kSectionVirtualAddressField, section.rva);
    // For an uninitialised section the raw size and offset stay 0, which tells a reader that the
    // file holds nothing for it.
    if (HasFileData(section.kind)) {
      Put32(file, entry + pe::kSectionRawSizeField,
            Align(static_cast<std::uint32_t>(section.data.size())));
      Put32(file, entry + pe::kSectionRawOffsetField, section.rva);  // file offset == RVA
    }
    Put32(file, entry + kSectionCharacteristicsField, FlagsOf(section.kind));
    entry += pe::kSectionEntrySize;
  }
}

}  // namespace fwbuild
