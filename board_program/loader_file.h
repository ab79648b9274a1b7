// Which loader file the board starts, read from drive C: and checked as the
// loader's update command checks a new loader before it installs it: the
// CRC-16 over the whole file is 0, and both markers are in it.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "board/drive.h"
#include "board_program/start_fault.h"

namespace board_program {

struct LoaderFile {
  const char* dosPath = "";
  std::vector<std::uint8_t> bytes;  // the whole file, trailer included

  // The CRC-16 of the bytes before the trailer, as the trailer holds it: it
  // tells two builds apart without anything printed by the loader itself.
  [[nodiscard]] std::uint32_t Crc16() const;
};

// The file to start, or why none is started. maxBytes bounds what is read:
// a larger file could never be loaded.
[[nodiscard]] std::variant<LoaderFile, StartRefusal> ChooseLoaderFile(const board::Drive& drive,
                                                                      std::uint64_t maxBytes);

}  // namespace board_program
