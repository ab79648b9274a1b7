#include "board_program/pe_placement.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_program/start_area.h"
#include "image/pe_headers.h"

namespace board_program {
namespace {

// One entry of an import table; an all-zero one ends the table.
constexpr std::uint32_t kImportDescriptorSize = 20;

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string Span(std::uint64_t begin, std::uint64_t end) { return Hex(begin) + "-" + Hex(end - 1); }

// One section's bytes as they go into RAM.
struct SectionCopy {
  std::uint32_t rva;
  std::uint32_t fileOffset;
  std::uint32_t bytes;
};

// What the image asks for, every piece of it checked against the file and
// against its own span.
struct Layout {
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::uint32_t headersSize = 0;
  std::uint32_t entry = 0;  // relative
  std::vector<SectionCopy> sections;
};

struct Directory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

Directory DirectoryOf(const std::uint8_t* data, const PeHeaders& headers, std::uint32_t index) {
  if (index >= headers.dataDirectoryCount) return {};
  const std::uint8_t* entry = data + headers.dataDirectoryOffset + index * pe::kDataDirectoryEntrySize;
  return {ReadLe32(entry), ReadLe32(entry + sizeof(std::uint32_t))};
}

// The file bytes that land at [rva, rva + size), or null where they are
// not all file data of one section (the rest of the image is zero).
const std::uint8_t* FileBytesAt(const LoaderFile& file, const Layout& layout, std::uint32_t rva, std::uint32_t size) {
  if (std::uint64_t{rva} + size <= layout.headersSize) return file.bytes.data() + rva;
  for (const SectionCopy& section : layout.sections) {
    if (rva >= section.rva && std::uint64_t{rva} + size <= std::uint64_t{section.rva} + section.bytes) {
      return file.bytes.data() + section.fileOffset + (rva - section.rva);
    }
  }
  return nullptr;
}

// Whether the image needs code of another module. A linker writes an
// import table for an image without imports too, holding only the all-zero
// entry that ends it; only an entry before that names a module. A delay
// import table is never written empty.
bool ImportsAModule(const LoaderFile& file, const PeHeaders& headers, const Layout& layout) {
  const std::uint8_t* data = file.bytes.data();
  if (DirectoryOf(data, headers, pe::kDelayImportDirectory).rva != 0) return true;
  const Directory imports = DirectoryOf(data, headers, pe::kImportDirectory);
  if (imports.rva == 0) return false;
  const std::uint8_t* first = FileBytesAt(file, layout, imports.rva, kImportDescriptorSize);
  if (first == nullptr) return false;  // zero in memory: the end of the table
  return std::any_of(first, first + kImportDescriptorSize, [](std::uint8_t byte) { return byte != 0; });
}

std::variant<Layout, StartRefusal> ReadLayout(const LoaderFile& file) {
  const auto refuse = [&](StartFault fault, std::string detail) {
    return StartRefusal{file.dosPath, fault, std::move(detail)};
  };
  const std::uint8_t* data = file.bytes.data();
  const auto fileSize = static_cast<std::uint32_t>(file.bytes.size());
  PeHeaders headers;
  if (const PeWalkStatus status = WalkPeHeaders(data, fileSize, &headers); status != PeWalkStatus::kOk) {
    return refuse(StartFault::kNotPe, PeWalkStatusText(status));
  }
  const std::uint8_t* fileHeader = data + headers.fileHeaderOffset;
  const std::uint8_t* optional = data + headers.optionalHeaderOffset;
  if (ReadLe16(fileHeader + pe::kMachineField) != pe::kMachineI386) return refuse(StartFault::kNotPe, "machine");
  if (ReadLe16(optional + pe::kMagicField) != pe::kMagicPe32) return refuse(StartFault::kNotPe, "not PE32");
  // The header walk finds the section table at the PE32 optional header's
  // full size; a header of another size puts it elsewhere.
  if (ReadLe16(fileHeader + pe::kOptionalHeaderSizeField) != pe::kSectionTableField) {
    return refuse(StartFault::kBadLayout, "optional header size");
  }
  Layout layout;
  layout.base = ReadLe32(optional + pe::kImageBaseField);
  layout.size = ReadLe32(optional + pe::kSizeOfImageField);
  layout.headersSize = ReadLe32(optional + pe::kSizeOfHeadersField);
  layout.entry = headers.entryPoint;
  if (layout.headersSize > fileSize || layout.headersSize > layout.size) return refuse(StartFault::kBadLayout, "headers");
  if (layout.entry >= layout.size) return refuse(StartFault::kBadLayout, "entry point outside the image");
  for (std::uint32_t i = 0; i < headers.sectionCount; ++i) {
    const PeSection section = ReadPeSection(data, headers, i);
    // A section without a VirtualSize spans its file data (older linkers).
    const std::uint32_t span = section.virtualSize != 0 ? section.virtualSize : section.rawSize;
    const std::uint32_t copied = std::min(section.rawSize, span);
    if (std::uint64_t{section.virtualAddress} + span > layout.size) {
      return refuse(StartFault::kBadLayout, std::string("section ") + section.name + " outside the image");
    }
    if (std::uint64_t{section.rawOffset} + copied > fileSize) {
      return refuse(StartFault::kBadLayout, std::string("section ") + section.name + " outside the file");
    }
    layout.sections.push_back({section.virtualAddress, section.rawOffset, copied});
  }

  if (ImportsAModule(file, headers, layout)) return refuse(StartFault::kImports, "");

  const std::uint64_t end = std::uint64_t{layout.base} + layout.size;
  if (const ReservedRegion* region = ReservedRegionIn(layout.base, end)) {
    return refuse(StartFault::kReservedOverlap,
                  "image " + Span(layout.base, end) + ", " + region->name + " " + Span(region->begin, region->end));
  }
  return layout;
}

}  // namespace

std::variant<PlacedImage, StartRefusal> PlacePeImage(board::Ram& ram, const LoaderFile& file) {
  std::variant<Layout, StartRefusal> read = ReadLayout(file);
  if (auto* refusal = std::get_if<StartRefusal>(&read)) return std::move(*refusal);
  const Layout& layout = std::get<Layout>(read);
  std::uint8_t* image = ram.At(layout.base, layout.size);
  if (image == nullptr) {
    return StartRefusal{file.dosPath, StartFault::kPastRam,
                        "image " + Span(layout.base, std::uint64_t{layout.base} + layout.size) + ", RAM " +
                            Span(0, ram.Size())};
  }
  std::fill(image, image + layout.size, std::uint8_t{0});
  std::memcpy(image, file.bytes.data(), layout.headersSize);
  for (const SectionCopy& section : layout.sections) {
    std::memcpy(image + section.rva, file.bytes.data() + section.fileOffset, section.bytes);
  }
  return PlacedImage{layout.base, layout.size, layout.base + layout.entry};
}

}  // namespace board_program
