#include "image/pe_launch.h"

#include <algorithm>
#include <cstring>

#include "image/load_window.h"
#include "image/pe_headers.h"
#include "platform/console.h"
#include "platform/target_info.h"

namespace {

// Byte offsets of the 32-bit target information fields that describe the
// loader's own start; the image fills them afresh.
constexpr int kHandoverFields[] = {0x60, 0x68, 0x70, 0x8C, 0x90, 0xA8, 0xB0, 0xB8, 0xE4};

void PrintSections(const std::uint8_t* data, const PeHeaders& headers) {
  for (std::uint32_t i = 0; i < headers.sectionCount; ++i) {
    rtl::printf("%d - %s\n", static_cast<int>(i), ReadPeSection(data, headers, i).name);
  }
}

}  // namespace

int PreparePeLaunch(PhysAddr image, std::uint32_t loadedLength, PeEntry* entry) {
  // Only the loaded bytes, and never more than the window holds, are read or patched.
  const std::uint32_t size = std::min(loadedLength, LoadWindowRoom(image));
  std::uint8_t* data = size != 0 ? PhysicalToHost(image, size) : nullptr;
  PeHeaders headers;
  if (data == nullptr || WalkPeHeaders(data, size, &headers) != PeWalkStatus::kOk) {
    rtl::printf("\nNo PE Executable Detected\n");
    return 0;
  }
  const std::uint32_t entryAddress = image + headers.entryPoint;
  rtl::printf("\r\nPE Header Detected - Extracting Starting Address ...\r\n");
  rtl::printf("\r\nMZ Dos Header Address ->          %08X\r\n", image);
  rtl::printf("PE File Header Address ->         %08X\r\n", image + headers.fileHeaderOffset);
  rtl::printf("PE Optional Header Address ->     %08X\r\n", image + headers.optionalHeaderOffset);
  rtl::printf("PE File Starting Address ->       %08X\r\n\r\n", entryAddress);
  rtl::printf("Section Header:    %08X\n", image + headers.sectionTableOffset);
  PrintSections(data, headers);
  // Entered with stack pointer 0, the image's first push would land at the top
  // of the address space, outside RAM; an image without its own stack is not
  // startable.
  if (!headers.HasStack()) {
    rtl::printf("No .stack section: image not started\n");
    return 0;
  }
  // A .stack section that ends at 0, or whose end wraps to 0, gives the same
  // stack pointer 0 as a missing one; the record is already written by now,
  // so starting it would reset every later start again.
  if (headers.stackTop == 0) {
    rtl::printf(".stack section ends at 0: image not started\n");
    return 0;
  }
  rtl::printf("ESPVal = %08X\n", headers.stackTop);

  ForEachPePatch(data, headers, [&](const PePatch& patch) {
    WriteLe32(data + patch.offset, patch.value + image);
  });
  ClearTargetInfoHandover();
  *entry = PeEntry{entryAddress, headers.stackTop};
  return 1;
}

void ClearTargetInfoHandover() {
  std::uint8_t* info = GetTargetInfo();
  for (int offset : kHandoverFields) std::memset(info + offset, 0, sizeof(std::uint32_t));
}
