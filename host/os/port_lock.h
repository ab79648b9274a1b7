// Exclusive use of a serial device, in the three ways other terminal programs
// respect: flock() on the open device, TIOCEXCL (further opens fail), and a
// UUCP lock file (LCK..ttyS0 holding the owner's PID). When the port is
// taken the error names the holder ("in use by picocom, pid 4242").
#pragma once

#include <memory>
#include <string>

namespace host {

class PortLock {
 public:
  // fd is the open device; lockDir holds the lock files (normally /var/lock).
  // Null with *error when the port is held by another process.
  static std::unique_ptr<PortLock> Acquire(const std::string& device, int fd,
                                           const std::string& lockDir, std::string* error);
  ~PortLock();  // removes the lock file; the device's own locks go with its fd

  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  [[nodiscard]] const std::string& LockFile() const { return lockFile_; }

 private:
  explicit PortLock(std::string lockFile) : lockFile_(std::move(lockFile)) {}

  std::string lockFile_;  // empty when the lock directory could not be written
};

// "picocom, pid 4242" for a process holding device, found through its lock
// file or /proc; "another program" when none can be named.
[[nodiscard]] std::string DescribeHolder(const std::string& device, const std::string& lockDir);

// Whether device's lock file names a live process other than this one.
[[nodiscard]] bool LockFileHeld(const std::string& device, const std::string& lockDir);

// The UUCP lock file of a device: /dev/ttyUSB0 -> lockDir/LCK..ttyUSB0,
// /dev/pts/3 -> lockDir/LCK..pts_3.
[[nodiscard]] std::string LockFilePath(const std::string& device, const std::string& lockDir);

}  // namespace host
