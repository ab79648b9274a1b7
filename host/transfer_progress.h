// What the technician sees of a file transfer: a progress line while it runs
// and one summary line when it is over.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct TransferFigures {
  std::uint64_t done;   // bytes acknowledged
  std::uint64_t total;  // bytes announced
  double seconds;       // since the transfer started
};

// "  1048576/2097152 bytes  50%  11.2 KB/s  1:31 left"
std::string ProgressLine(const TransferFigures& f);
// "sent NAME: 2097152 bytes in 182.3 s, 11.2 KB/s"
std::string SummaryLine(const std::string& name, const TransferFigures& f);

}  // namespace host
