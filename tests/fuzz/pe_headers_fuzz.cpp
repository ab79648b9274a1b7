// Any bytes as a loaded image: the launcher's walk over its DOS and PE
// headers, then every section entry and every word the launcher patches. The
// image lies in a buffer of its exact size, so any read past what the walk
// promised lies inside is caught.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/pe_headers.h"

namespace {

constexpr std::uint32_t kWordSize = 4;

bool Inside(std::uint64_t offset, std::uint64_t length, std::uint32_t size) { return offset + length <= size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> image(data, data + size);
  const auto length = static_cast<std::uint32_t>(size);
  PeHeaders headers;
  if (WalkPeHeaders(image.data(), length, &headers) != PeWalkStatus::kOk) return 0;
  // Without sections the table's address may lie anywhere: nothing is read there.
  if (headers.sectionCount != 0 && !Inside(headers.sectionTableOffset,
              static_cast<std::uint64_t>(headers.sectionCount) * pe::kSectionEntrySize, length)) {
    std::abort();
  }
  int stack = -1;
  for (std::uint32_t i = 0; i < headers.sectionCount; ++i) {
    const PeSection section = ReadPeSection(image.data(), headers, i);
    if (IsStackSectionName(section.name, pe::kSectionNameSize)) stack = static_cast<int>(i);
  }
  if (stack != headers.stackSection) std::abort();
  ForEachPePatch(image.data(), headers, [length](const PePatch& patch) {
    if (!Inside(patch.offset, kWordSize, length)) std::abort();
  });
  return 0;
}
