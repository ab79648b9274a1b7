// Any bytes as C:\LOADER.CFG, cut into lines as the loader's reader cuts
// them: the record's paths stay terminated inside their fields, and a slot
// number is always 1 or 2 once a line set it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "storage/boot_config.h"

namespace {

// The reader's line buffer: a longer line comes in pieces of this less one.
constexpr std::size_t kLineBuffer = 255;

bool Terminated(const char (&path)[kBootPathSize]) {
  return std::memchr(path, '\0', kBootPathSize) != nullptr;
}

bool SlotOrUnset(std::int32_t slot) { return slot == 0 || slot == 1 || slot == 2; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BootConfig config{};
  std::size_t at = 0;
  while (at < size) {
    // fgets: up to the line feed (kept, then taken off) or a full buffer.
    std::size_t length = 0;
    while (at + length < size && length < kLineBuffer - 1) {
      if (data[at + length++] == '\n') break;
    }
    std::vector<char> line(data + at, data + at + length);
    at += length;
    line.push_back('\0');
    // A NUL inside ends the line early, as it does for the reader's strlen.
    const std::size_t text = std::strlen(line.data());
    if (text > 0 && line[text - 1] == '\n') line[text - 1] = '\0';
    ParseBootConfigLine(&config, line.data());
    if (!Terminated(config.fw1Path) || !Terminated(config.fw2Path)) std::abort();
    if (!SlotOrUnset(config.select) || !SlotOrUnset(config.lastBoot)) std::abort();
  }
  return 0;
}
