// The folder that is the board's drive C:.
#pragma once

#include <string>

namespace board_program {

// Makes the demo drive when the folder is missing: a good, sealed test
// firmware in each slot, each confirming its start and resetting the
// board a few seconds later. An existing folder is
// used as it is. False with error set when it cannot be made.
[[nodiscard]] bool EnsureDemoDrive(const std::string& dir, std::string& error);

// A drive the technician named must exist as a folder.
[[nodiscard]] bool CheckDrive(const std::string& dir, std::string& error);

}  // namespace board_program
