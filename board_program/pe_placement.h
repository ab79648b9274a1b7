// A loader file placed in the board's RAM as a PE loader places an
// executable: at the base it was linked for, its headers and each section at
// their relative addresses, every other byte of the image's span zero (so
// uninitialised data starts cleared whatever the RAM held).
//
// The image runs at its own base or not at all: relocation data the linker
// left in it is not applied. The board has one fixed memory map, so a base
// it refuses is a build to fix, not a case to work around; a loader moved
// elsewhere would also run where its map file and the debugger do not look.
// An image with imports is refused: nothing on a bare board resolves them.
#pragma once

#include <cstdint>
#include <variant>

#include "board/ram.h"
#include "board_program/loader_file.h"
#include "board_program/start_fault.h"

namespace board_program {

struct PlacedImage {
  std::uint32_t base = 0;
  std::uint32_t size = 0;   // SizeOfImage: the span [base, base + size) in RAM
  std::uint32_t entry = 0;  // absolute
};

// Checks the whole layout first: RAM is written only for an image that is placed.
[[nodiscard]] std::variant<PlacedImage, StartRefusal> PlacePeImage(board::Ram& ram, const LoaderFile& file);

}  // namespace board_program
