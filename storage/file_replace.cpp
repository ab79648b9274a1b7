#include "storage/file_replace.h"

#include "platform/files.h"

namespace {

bool Exists(const char* path) {
  rtl::File* file = rtl::fopen(path, "rb");
  if (file == nullptr) return false;
  rtl::fclose(file);
  return true;
}

enum class PlaceResult { kPlaced, kOldRemoved, kOldKept };

// The ready file takes the file's name. The old one goes first, since the
// drive refuses to rename over it.
PlaceResult PutInPlace(const ReplacedFile& file) {
  const bool removed = rtl::remove(file.path) == 0;
  if (rtl::rename(file.ready, file.path) == 0) return PlaceResult::kPlaced;
  return removed ? PlaceResult::kOldRemoved : PlaceResult::kOldKept;
}

}  // namespace

rtl::File* BeginReplace(const ReplacedFile& file, const char* mode) {
  // A ready file left by an earlier attempt would otherwise block the rename below.
  rtl::remove(file.ready);
  return rtl::fopen(file.writing, mode);
}

int FinishReplace(const ReplacedFile& file, rtl::File* stream, bool written) {
  // A failing close means the last buffered bytes did not reach the drive.
  const bool closed = rtl::fclose(stream) == 0;
  if (!written || !closed || rtl::rename(file.writing, file.ready) != 0) {
    rtl::remove(file.writing);
    return 0;
  }
  switch (PutInPlace(file)) {
    case PlaceResult::kPlaced:
      return 1;
    case PlaceResult::kOldRemoved:
      return 1;  // the ready file is all there is now; the next start renames it
    case PlaceResult::kOldKept:
      // The name is held by something that is no file: nothing is replaced.
      rtl::remove(file.ready);
      return 0;
  }
  return 0;
}

void CompleteInterruptedReplacements() {
  for (const ReplacedFile& file : kReplacedFiles) {
    if (Exists(file.ready)) static_cast<void>(PutInPlace(file));
    rtl::remove(file.writing);
  }
}
