// The firmware slot files, their information files and the loader's own
// file on drive C:, and the routines that store and find them. Checking the
// data before it is stored is the caller's work.
#pragma once

#include "storage/boot_config.h"

inline constexpr char kSlot1ImagePath[] = "C:\\RiZezu1.bin";  // slot 1, and its default file
inline constexpr char kSlot2ImagePath[] = "C:\\RiZezu2.bin";  // slot 2's default; never written here
inline constexpr char kSlot1InfoPath[] = "C:\\RiZezu1.nfo";
inline constexpr char kSlot2InfoPath[] = "C:\\RiZezu2.nfo";
inline constexpr char kLoaderFilePath[] = "C:\\Loader.exe";
inline constexpr char kLoaderTempPath[] = "C:\\Loader.tmp";   // the new loader while it is written

// Stores an image as slot 1 and selects it once for the next start, counting
// it as confirmed. `config` (may be null: C:\LOADER.CFG is read and written
// instead) receives the change; `infoText` (may be null) becomes slot 1's
// information file. The image replaces the old one whole (see file_replace.h).
// Returns 1 when the image was stored, else 0 with nothing changed.
int WriteFirmwareSlot(const unsigned char* data, int length, BootConfig* config,
                      const char* infoText);
// Replaces C:\Loader.exe whole (see file_replace.h). 1 when Loader.exe holds the data.
int ReplaceLoaderFile(const unsigned char* data, int length);
// The information file of a firmware file; null for a null or empty path.
[[nodiscard]] const char* InfoFilePath(const char* firmwarePath);
// The path field of the slot the next start would choose, even when empty.
[[nodiscard]] const char* NextBootPath(const BootConfig* config);
