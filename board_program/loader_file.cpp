#include "board_program/loader_file.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "image/crc16.h"
#include "image/markers.h"
#include "storage/file_replace.h"

namespace board_program {
namespace {

constexpr int kBitsPerByte = 8;
constexpr std::uint64_t kCrc16Limit = INT_MAX;  // Crc16 counts its bytes in an int

std::optional<std::vector<std::uint8_t>> ReadHostFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// One file under one name, read and checked. The checks run in the order of
// the update command (CRC, firmware marker, loader marker), so the board
// names the same fault the menu would have named.
std::variant<LoaderFile, StartRefusal> ReadChecked(const board::Drive& drive, const char* dosPath,
                                                   std::uint64_t maxBytes) {
  const std::optional<std::string> hostPath = drive.Resolve(dosPath, false);
  std::error_code error;
  // A folder under the name is no file, as for the loader's own start.
  if (!hostPath || !std::filesystem::is_regular_file(*hostPath, error)) {
    return StartRefusal{dosPath, StartFault::kMissing, ""};
  }
  const std::uintmax_t size = std::filesystem::file_size(*hostPath, error);
  if (error) return StartRefusal{dosPath, StartFault::kUnreadable, error.message()};
  if (size > std::min(maxBytes, kCrc16Limit)) {
    return StartRefusal{dosPath, StartFault::kTooLarge, std::to_string(size) + " bytes"};
  }
  std::optional<std::vector<std::uint8_t>> bytes = ReadHostFile(*hostPath);
  if (!bytes) return StartRefusal{dosPath, StartFault::kUnreadable, ""};

  const auto length = static_cast<unsigned>(bytes->size());
  Crc16BuildTable();
  if (const std::uint32_t residue = Crc16(bytes->data(), static_cast<int>(length)); residue != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "residue %04X", static_cast<unsigned>(residue));
    return StartRefusal{dosPath, StartFault::kCrcError, text};
  }
  if (FindFirmwareMarker(bytes->data(), length) == 0) return StartRefusal{dosPath, StartFault::kNoFirmwareMarker, ""};
  if (FindLoaderMarker(bytes->data(), length) == 0) return StartRefusal{dosPath, StartFault::kNoLoaderMarker, ""};
  return LoaderFile{dosPath, std::move(*bytes)};
}

}  // namespace

std::uint32_t LoaderFile::Crc16() const {
  if (bytes.size() < kCrcTrailerSize) return 0;
  const std::uint8_t* trailer = bytes.data() + bytes.size() - kCrcTrailerSize;
  return (std::uint32_t{trailer[0]} << kBitsPerByte) | trailer[1];  // high byte first
}

// A replacement of the loader file writes the new one under a writing name,
// renames it to the ready name (C:\Loader.new) once whole, removes
// C:\Loader.exe and renames the ready file into its place (file_replace.h).
// What the board starts, by what it finds:
//
//   Loader.exe  Loader.new  started     why
//   ----------  ----------  ----------  ---------------------------------------------
//   good        any         Loader.exe  the own name wins, as in the loader's start,
//                                       which drops a ready file beside it
//   damaged     any         none        see below
//   missing     good        Loader.new  the power went between the remove and the last
//                                       rename: the new loader is whole and was all but
//                                       in place; it is started under its ready name
//                                       and its own start renames it (nothing here
//                                       writes the drive)
//   missing     damaged     none        nothing whole to start
//   missing     missing     none        nothing to start
//
// A damaged Loader.exe is never passed over for a Loader.new. A ready file
// beside a loader file that still has its name is the remains of a
// replacement that never removed the old file, never reported done and
// perhaps older than Loader.exe; and the loader started from it would, by
// the rule above, delete it at its start, leaving the damaged Loader.exe as
// the only loader on the drive. The board stops instead and says which file
// is damaged, so the technician sees the damage while a good copy remains.
std::variant<LoaderFile, StartRefusal> ChooseLoaderFile(const board::Drive& drive, std::uint64_t maxBytes) {
  std::variant<LoaderFile, StartRefusal> own = ReadChecked(drive, kLoaderFile.path, maxBytes);
  const auto* refusal = std::get_if<StartRefusal>(&own);
  if (refusal == nullptr || refusal->fault != StartFault::kMissing) return own;
  std::variant<LoaderFile, StartRefusal> ready = ReadChecked(drive, kLoaderFile.ready, maxBytes);
  auto* readyRefusal = std::get_if<StartRefusal>(&ready);
  if (readyRefusal != nullptr && readyRefusal->fault == StartFault::kMissing) return own;
  if (readyRefusal != nullptr) {
    // The screen says why the ready file was looked at in the first place.
    const std::string missing = std::string(kLoaderFile.path) + " " + RowOf(StartFault::kMissing).text;
    readyRefusal->detail = readyRefusal->detail.empty() ? missing : readyRefusal->detail + "; " + missing;
  }
  return ready;
}

}  // namespace board_program
