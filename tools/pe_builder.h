// Writes PE32 executables for the board: an MZ stub, the PE headers, and
// sections laid out so that each one's file offset equals its relative
// virtual address. The loader copies an image into memory exactly as it lies
// in the file, so only such an image finds its sections where it was linked.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fwbuild {

inline constexpr std::uint32_t kDefaultImageBase = 0x110000;  // the loader's load address
inline constexpr int kDataDirectoryCount = 16;                // NumberOfRvaAndSizes written

// Section characteristics (flags of the section table entry).
namespace section_flags {
inline constexpr std::uint32_t kCode = 0x00000020;               // contains code
inline constexpr std::uint32_t kInitializedData = 0x00000040;
inline constexpr std::uint32_t kUninitializedData = 0x00000080;
inline constexpr std::uint32_t kExecute = 0x20000000;
inline constexpr std::uint32_t kRead = 0x40000000;
inline constexpr std::uint32_t kWrite = 0x80000000;
}  // namespace section_flags

// What a section holds, which sets its flags and the size fields it counts in.
enum class SectionKind : std::uint8_t {
  kCode,           // code, execute + read
  kReadOnlyData,   // initialised data, read
  kData,           // initialised data, read + write
  kUninitialized,  // no file data; read + write (stack, bss)
};

struct PeLayout {
  std::uint32_t imageBase = kDefaultImageBase;
  // FileAlignment and SectionAlignment, equal so that offsets match RVAs.
  std::uint32_t alignment = 0x200;
  // Room reserved in the headers for this many section table entries; the
  // first section's RVA depends on it, never on how many are added.
  int maxSections = 8;
};

class PeBuilder {
 public:
  explicit PeBuilder(const PeLayout& layout = {});
  PeBuilder(const PeBuilder&) = delete;
  PeBuilder& operator=(const PeBuilder&) = delete;

  // RVA the next section will get: lets code refer to data added after it.
  [[nodiscard]] std::uint32_t NextSectionRva() const;
  // Appends a section at NextSectionRva() and returns that RVA. An
  // uninitialised section takes `virtualSize` and no file data; the others
  // take `data`, and a virtualSize of 0 means data.size().
  std::uint32_t AddSection(std::string_view name, SectionKind kind,
                           std::vector<std::uint8_t> data, std::uint32_t virtualSize = 0);
  void SetEntryPoint(std::uint32_t rva);
  void SetDataDirectory(int index, std::uint32_t rva, std::uint32_t size);

  // The file: headers, then each section's data padded to the alignment.
  // Sections without file data must come last, or they would shift the
  // offsets of later ones (std::logic_error otherwise).
  [[nodiscard]] std::vector<std::uint8_t> Build() const;

  [[nodiscard]] const PeLayout& Layout() const { return layout_; }
  [[nodiscard]] std::uint32_t HeadersSize() const;  // SizeOfHeaders, aligned

 private:
  struct Section {
    std::string name;
    SectionKind kind;
    std::vector<std::uint8_t> data;
    std::uint32_t virtualSize;
    std::uint32_t rva;
  };
  struct Directory {
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
  };

  [[nodiscard]] std::uint32_t Align(std::uint32_t value) const;
  void WriteDosHeader(std::vector<std::uint8_t>& file) const;
  void WriteFileHeader(std::vector<std::uint8_t>& file) const;
  void WriteOptionalHeader(std::vector<std::uint8_t>& file) const;
  void WriteSectionTable(std::vector<std::uint8_t>& file) const;

  PeLayout layout_;
  std::vector<Section> sections_;
  std::array<Directory, kDataDirectoryCount> directories_{};
  std::uint32_t entryPoint_ = 0;
};

}  // namespace fwbuild
