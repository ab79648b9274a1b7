#include "storage/file_replace.h"

#include "platform/files.h"

namespace {

// A regular file under the name (a folder holding it does not count).
bool IsFile(const char* path) {
  rtl::File* file = rtl::fopen(path, "rb");
  if (file == nullptr) return false;
  rtl::fclose(file);
  return true;
}

// A ready file found beside the file's own name, how it came to be and what
// becomes of it. The drive keeps no time of writing that the loader could ask
// for, so age cannot tell the rows apart; the removal of the old file is the
// point at which a replacement counts as done instead.
//
//   own name  ready  how it came to be                        what is done
//   --------  -----  ---------------------------------------  ----------------------------------
//   missing   there  the old file was removed; the last        the ready file is renamed into
//                    rename failed or the power went first     place; if that fails it stays, as
//                                                              the only whole copy there is
//   there     there  the power went before the old file was    the ready file is removed: the own
//                    removed, so no writer was told of          name holds a whole file that is
//                    success; or a failed last rename left it   the old one of an unfinished
//                    and the name was written anew since (the   replacement or newer than the
//                    firmware adds its line to a LOADER.CFG it  ready file, never older than a
//                    finds missing)                             replacement reported done
//   either    none   nothing waits                              nothing
//
// True when no ready file is left.
bool SettleReadyFile(const ReplacedFile& file) {
  if (!IsFile(file.ready)) return true;
  if (IsFile(file.path)) return rtl::remove(file.ready) == 0;
  return rtl::rename(file.ready, file.path) == 0;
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
  // A ready file left by an earlier replacement would block this one's
  // rename. When it is the only whole copy and cannot take its name, this
  // replacement does not start: its failure would otherwise lose that copy.
  if (!SettleReadyFile(file)) return nullptr;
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
      // The own name is missing until the next start renames the ready file,
      // which is all there is now: it stays, and the caller hears of failure.
      return 0;
    case PlaceResult::kOldKept:
      // The name is held by something that is no file: nothing is replaced.
      rtl::remove(file.ready);
      return 0;
  }
  return 0;
}

void CompleteInterruptedReplacements() {
  for (const ReplacedFile& file : kReplacedFiles) {
    static_cast<void>(SettleReadyFile(file));
    rtl::remove(file.writing);
  }
}
