// The loader's own update path, measured on a board program given by path:
// the board runs as a process of its own with COM1 on a socketpair, and the
// host tool's session code, in this process, goes through the menu and serves
// the image, as `mr417-host --update-firmware` does. The tool is in-process
// rather than the real program because its timing must follow the board's
// time scale (its pause before FINISH, its answer margins), or a fast board
// would wait on host milliseconds and the goodput would be the tool's, not
// the line's.
#pragma once

#include <cstddef>
#include <string>

#include "bench/process_usage.h"

namespace bench {

struct TransferSetup {
  std::string board;         // the board program
  std::string servedFolder;  // holds the image
  std::string imageName;
  std::size_t imageBytes = 0;
  double timeScale = 1;
  // The faults of the board's end of the line, as the board's line setting
  // spells them after the back-end (",errors=1e-4,seed=1"); empty: clean.
  std::string lineFaults;
};

struct TransferResult {
  bool ok = false;
  std::string error;
  double boardSeconds = 0;  // board time from FILE_REQUEST to "Server received"; 0 for a menu-only run
  double hostSeconds = 0;   // the whole run, from start to switch-off
  Usage board;              // the whole board program from start to switch-off
  double toolCpuSeconds = 0;  // the session code, in this process
  // Whether the board's menu showed: a board whose greeting went unanswered
  // in time (a loaded machine, at a large time scale) boots without a host.
  bool reachedMenu = false;
  std::string screenTail;  // the board's last lines, for a failure's message
};

// From power-on through the menu and the update to the loader's verdict.
[[nodiscard]] TransferResult RunLoaderTransfer(const TransferSetup& setup);
// The same start, switched off as soon as the menu shows: what an update
// costs beyond it is the difference of the two.
[[nodiscard]] TransferResult RunToMenu(const TransferSetup& setup);

}  // namespace bench
