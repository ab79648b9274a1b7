// Opening, closing, positioning and naming files on drive C:, and the
// stream flags: the stream table's side of platform/files.h.
#include "ports/board32/rtl/stream.h"

namespace {

using rtl::File;

constexpr int kFailed = -1;

struct OpenMode {
  std::uint32_t driveMode;  // DRVP_MODE_* bits
  bool text;
};

// "r", "w" or "a", then at most one '+' and one of 'b' or 't', in either
// order: the modes the native layer takes, and nothing else.
bool ParseMode(const char* mode, OpenMode* parsed) {
  if (mode == nullptr || mode[0] == '\0') return false;
  bool plus = false;
  bool binary = false;
  bool textGiven = false;
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    if (*c == '+' && !plus) {
      plus = true;
    } else if (*c == 'b' && !binary && !textGiven) {
      binary = true;
    } else if (*c == 't' && !binary && !textGiven) {
      textGiven = true;
    } else {
      return false;
    }
  }
  // Mode table: what each kind may do on the drive.
  switch (mode[0]) {
    case 'r': parsed->driveMode = DRVP_MODE_READ | (plus ? DRVP_MODE_WRITE : 0U); break;
    case 'w': parsed->driveMode = DRVP_MODE_WRITE | DRVP_MODE_CREATE | DRVP_MODE_TRUNCATE | (plus ? DRVP_MODE_READ : 0U); break;
    case 'a': parsed->driveMode = DRVP_MODE_WRITE | DRVP_MODE_CREATE | DRVP_MODE_APPEND | (plus ? DRVP_MODE_READ : 0U); break;
    default: return false;
  }
  parsed->text = !binary;
  return true;
}

File* FreeSlot() {
  File* slots = rtl::stream::Slots();
  for (std::size_t i = 0; i < rtl::kStreamCount; ++i) {
    if (!slots[i].open) return &slots[i];
  }
  return nullptr;
}

// The position the program is at: the drive's, less what was read ahead,
// plus what waits to be written.
bool Position(File* file, std::uint32_t* position) {
  if (file->direction == File::Direction::kWriting && file->append && !rtl::stream::Flush(file)) return false;
  if (drive_tell(file->handle, position) != DRVP_OK) return false;
  if (file->direction == File::Direction::kReading) *position -= static_cast<std::uint32_t>(file->filled - file->next);
  if (file->direction == File::Direction::kWriting) *position += static_cast<std::uint32_t>(file->filled);
  return true;
}

}  // namespace

namespace rtl {

File* fopen(const char* path, const char* mode) {
  OpenMode parsed{};
  if (path == nullptr || !ParseMode(mode, &parsed)) return nullptr;
  const FilesLock lock;
  File* file = FreeSlot();
  if (file == nullptr) return nullptr;
  std::uint32_t handle = 0;
  if (drive_open(path, parsed.driveMode, &handle) != DRVP_OK) return nullptr;
  *file = File{};
  file->open = true;
  file->handle = handle;
  file->text = parsed.text;
  file->canRead = (parsed.driveMode & DRVP_MODE_READ) != 0;
  file->canWrite = (parsed.driveMode & DRVP_MODE_WRITE) != 0;
  file->append = (parsed.driveMode & DRVP_MODE_APPEND) != 0;
  // Appending starts at the end, so ftell tells where the first byte will land.
  if (file->append) {
    std::uint32_t position = 0;
    drive_seek(handle, 0, DRVP_SEEK_END, &position);
  }
  return file;
}

int fclose(File* file) {
  const FilesLock lock;
  if (!stream::IsOpen(file)) return kEndOfFile;
  const bool flushed = stream::Flush(file);
  const bool closed = drive_close(file->handle) == DRVP_OK;
  file->open = false;
  return flushed && closed ? 0 : kEndOfFile;
}

int fseek(File* file, long offset, int origin) {
  const FilesLock lock;
  if (!stream::IsOpen(file)) return kFailed;
  std::uint32_t driveOrigin = DRVP_SEEK_SET;
  // Origins, mirrored: ours are the drive port's.
  switch (origin) {
    case kSeekSet: driveOrigin = DRVP_SEEK_SET; break;
    case kSeekCur: driveOrigin = DRVP_SEEK_CUR; break;
    case kSeekEnd: driveOrigin = DRVP_SEEK_END; break;
    default: return kFailed;
  }
  if (!stream::Flush(file) || !stream::DropReadAhead(file)) return kFailed;
  file->direction = File::Direction::kNone;
  std::uint32_t position = 0;
  if (drive_seek(file->handle, static_cast<std::int32_t>(offset), driveOrigin, &position) != DRVP_OK) return kFailed;
  file->atEnd = false;
  return 0;
}

long ftell(File* file) {
  const FilesLock lock;
  std::uint32_t position = 0;
  if (!stream::IsOpen(file) || !Position(file, &position)) return kFailed;
  return static_cast<long>(position);
}

int ferror(File* file) {
  const FilesLock lock;
  return stream::IsOpen(file) && file->failed ? 1 : 0;
}

int feof(File* file) {
  const FilesLock lock;
  return stream::IsOpen(file) && file->atEnd ? 1 : 0;
}

int remove(const char* path) {
  if (path == nullptr) return kFailed;
  const FilesLock lock;
  return drive_remove(path) == DRVP_OK ? 0 : kFailed;
}

// The drive refuses to replace a file, as the native layer does: the loader
// removes the old one first.
int rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return kFailed;
  const FilesLock lock;
  return drive_rename(from, to) == DRVP_OK ? 0 : kFailed;
}

}  // namespace rtl
