// The folder that is the board's drive C:.
#pragma once

#include <string>

namespace board_program {

// Makes the demo drive when the folder is missing: a good, sealed test
// firmware in each slot, each confirming its start and resetting the
// board a few seconds later, and the loader built for the board's
// processor as C:\Loader.exe when this build made one. An existing folder
// is used as it is. False with error set when it cannot be made.
[[nodiscard]] bool EnsureDemoDrive(const std::string& dir, std::string& error);

// Whether the drive holds a loader file the board could start: C:\Loader.exe,
// or the ready copy an interrupted replacement left (names without regard to case).
[[nodiscard]] bool DriveHoldsLoaderFile(const std::string& dir);

// A drive the technician named must exist as a folder.
[[nodiscard]] bool CheckDrive(const std::string& dir, std::string& error);

}  // namespace board_program
