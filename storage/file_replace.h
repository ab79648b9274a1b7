// Files on drive C: replaced whole. The drive cannot rename over a file and
// the power may go at any write, so a new file is written under a writing
// name, renamed to a ready name once every byte of it is on the drive, and
// only then put in the old one's place (old removed, ready one renamed). At
// every moment the file's own name holds the old bytes or the new ones, or
// it is missing and the whole new file stands under the ready name; the
// loader's start finishes such a replacement before anything reads the file.
// A ready file beside a file that still has its name is never taken: see
// SettleReadyFile in file_replace.cpp for why the own name wins.
#pragma once

#include "storage/boot_config.h"
#include "storage/firmware_slots.h"

namespace rtl {
struct File;
}

struct ReplacedFile {
  const char* path;     // the file's own name
  const char* writing;  // the new bytes while they are written; may be partial
  const char* ready;    // the new bytes, all of them, waiting to take the name
};

inline constexpr ReplacedFile kSlot1ImageFile{kSlot1ImagePath, "C:\\RiZezu1.tmp", "C:\\RiZezu1.new"};
inline constexpr ReplacedFile kBootConfigFile{kBootConfigPath, "C:\\LOADCFG.TMP", "C:\\LOADCFG.NEW"};
inline constexpr ReplacedFile kNetConfigFile{"C:\\config.dat", "C:\\config.tmp", "C:\\config.new"};
inline constexpr ReplacedFile kLoaderFile{kLoaderFilePath, kLoaderTempPath, "C:\\Loader.new"};
inline constexpr ReplacedFile kReplacedFiles[] = {kSlot1ImageFile, kBootConfigFile, kNetConfigFile, kLoaderFile};

// Opens the writing name afresh with `mode` ("w", "w+b", ...); null when it
// cannot be made, or when a ready file left by an earlier replacement is the
// only whole copy and cannot take its name (it is kept).
rtl::File* BeginReplace(const ReplacedFile& file, const char* mode);
// Closes the stream from BeginReplace and, when `written` and the close
// landed every byte, puts the new file in the old one's place. 1 when the
// file's own name holds the new bytes; otherwise 0, with the old file as it
// was, or, when the old file was removed and only the last rename failed,
// with the name missing and the new bytes under the ready name for the next
// start to finish.
int FinishReplace(const ReplacedFile& file, rtl::File* stream, bool written);
// Early at the loader's start: a ready file takes its name when the name is
// missing and is dropped when the name still holds a file; a writing file,
// which may be partial, is removed.
void CompleteInterruptedReplacements();
