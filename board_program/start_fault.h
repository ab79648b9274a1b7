// Why the board's start stage does not start a loader file. Each fault has a
// short name for the event log (tools and tests match it) and a text for the
// board's screen.
#pragma once

#include <cstdint>
#include <string>

namespace board_program {

enum class StartFault : std::uint8_t {
  kNone,
  kMissing,             // no file under the name (a folder does not count)
  kUnreadable,          // the drive would not give its bytes
  kTooLarge,            // more bytes than the board has RAM
  kCrcError,            // the CRC-16 over the whole file is not 0
  kNoFirmwareMarker,    // every loader file carries the firmware marker too
  kNoLoaderMarker,
  kNotPe,               // no PE32 executable for this processor
  kBadLayout,           // headers or a section outside the file or the image
  kImports,             // a bare image has nobody to resolve them
  kReservedOverlap,     // would cover memory the board keeps
  kPastRam,             // would run past the installed RAM
};

struct StartFaultRow {
  StartFault fault;
  const char* name;  // for the event log
  const char* text;  // for the screen
};
[[nodiscard]] const StartFaultRow& RowOf(StartFault fault);

// A refusal: which file, what is wrong, and details for the screen (may be empty).
struct StartRefusal {
  const char* dosPath = "";
  StartFault fault = StartFault::kNone;
  std::string detail;

  // "C:\Loader.exe: CRC-16 error (residue 1D0F)"
  [[nodiscard]] std::string Text() const;
};

}  // namespace board_program
