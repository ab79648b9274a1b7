// Windows opens a serial port for one program at a time by itself (the line
// opens it without sharing), so there are no lock files to take, to name a
// holder from, or to clean up after a crash.
#include "host/os/port_lock.h"

namespace host {

std::unique_ptr<PortLock> PortLock::Acquire(const std::string&, int, const std::string&, std::string*) {
  return std::unique_ptr<PortLock>(new PortLock(std::string()));
}

PortLock::~PortLock() = default;

std::string DescribeHolder(const std::string&, const std::string&) { return "another program"; }

std::string LockFilePath(const std::string&, const std::string&) { return {}; }

}  // namespace host
