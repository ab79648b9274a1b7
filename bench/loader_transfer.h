// The loader's own update path, measured: the host tool's session code (in a
// thread of its own) serves an image over a socketpair to an in-process
// board whose COM1 UART carries it at 115,200 8N1 into the loader's real
// update command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct TransferResult {
  bool ok = false;
  std::string error;
  double boardSeconds = 0;    // board time from FILE_REQUEST to "Server received"
  double boardCpuSeconds = 0;  // the board and loader (everything but the tool's thread)
  double toolCpuSeconds = 0;   // the tool's session thread
};

// timeScale: board time per host time; the tool's timing follows the line.
// lineFaults: the faults of the board's end of the line, as the board's line
// setting spells them after the back-end (",errors=1e-4,seed=1"); empty for
// a clean line. The tool adapts its blocks to losses, as mr417-host does.
[[nodiscard]] TransferResult RunLoaderTransfer(const std::vector<std::uint8_t>& image, double timeScale,
                                               const std::string& lineFaults = "");

}  // namespace bench
