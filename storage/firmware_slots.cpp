#include "storage/firmware_slots.h"

#include <cstring>

#include "platform/files.h"
#include "storage/file_replace.h"

namespace {

bool EqualIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(*a) != upper(*b)) return false;
    if (*a == '\0') return true;
  }
}

enum class WriteResult { kNotOpened, kShort, kWritten };

// Replaces a file by data, whole: a power cut or a short write leaves the old
// file as it was.
WriteResult WriteWholeFile(const ReplacedFile& target, const unsigned char* data, int length) {
  if (length < 0) return WriteResult::kNotOpened;  // a negative count would read far beyond the data
  rtl::File* file = BeginReplace(target, "w+b");
  if (file == nullptr) return WriteResult::kNotOpened;
  const std::size_t written = rtl::fwrite(data, 1, static_cast<std::size_t>(length), file);
  return FinishReplace(target, file, written == static_cast<std::size_t>(length)) != 0 ? WriteResult::kWritten
                                                                                       : WriteResult::kShort;
}

}  // namespace

int WriteFirmwareSlot(const unsigned char* data, int length, BootConfig* config,
                      const char* infoText) {
  BootConfig working;
  if (config != nullptr) {
    working = *config;
  } else {
    ReadBootConfig(&working);
  }
  if (WriteWholeFile(kSlot1ImageFile, data, length) != WriteResult::kWritten) return 0;
  std::strncpy(working.fw1Path, kSlot1ImagePath, kBootPathSize - 1);
  working.fw1Path[kBootPathSize - 1] = '\0';
  working.bootHistory |= kBootHistorySlot1;
  working.select = 1;

  if (infoText != nullptr) {
    if (rtl::File* info = rtl::fopen(InfoFilePath(kSlot1ImagePath), "w+")) {
      rtl::fputs(infoText, info);
      rtl::fclose(info);
    }
  }
  if (config != nullptr) {
    *config = working;
  } else {
    WriteBootConfig(&working);
  }
  return 1;
}

int ReplaceLoaderFile(const unsigned char* data, int length) {
  return WriteWholeFile(kLoaderFile, data, length) == WriteResult::kWritten ? 1 : 0;
}

const char* InfoFilePath(const char* firmwarePath) {
  if (firmwarePath == nullptr || firmwarePath[0] == '\0') return nullptr;
  return EqualIgnoringCase(firmwarePath, kSlot2ImagePath) ? kSlot2InfoPath : kSlot1InfoPath;
}

// The boot sequence's choice without its side effects:
//   select 1 or 2                    -> that slot
//   lastBoot 1 and slot 1 confirmed  -> slot 1
//   lastBoot 2 and slot 2 confirmed  -> slot 2
//   lastBoot not 1                   -> slot 1
//   otherwise                        -> slot 2
const char* NextBootPath(const BootConfig* config) {
  if (config->select == 1) return config->fw1Path;
  if (config->select == 2) return config->fw2Path;
  if (config->lastBoot == 1 && (config->bootHistory & kBootHistorySlot1)) return config->fw1Path;
  if (config->lastBoot == 2 && (config->bootHistory & kBootHistorySlot2)) return config->fw2Path;
  return config->lastBoot != 1 ? config->fw1Path : config->fw2Path;
}
