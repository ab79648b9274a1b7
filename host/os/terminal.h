// The technician's terminal: raw mode while the session runs, restored on
// every way out (normal return, exceptions, SIGTERM/SIGHUP/SIGINT/SIGQUIT,
// and crashes), and a pipe that turns those signals into a readable event for
// the poll loop.
#pragma once

#include <string>

namespace host {

class RawTerminal {
 public:
  // Raw mode on fd when it is a terminal; otherwise nothing changes.
  explicit RawTerminal(int fd);
  ~RawTerminal();  // restores the settings found
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  [[nodiscard]] bool Active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
};

// Installs the handlers once. Stop signals write their number to the pipe
// whose read end StopSignalFd() gives; crash signals restore the terminal,
// remove the registered lock file and end the process as the signal would.
void InstallSignalHandlers();
[[nodiscard]] int StopSignalFd();
// The signal that asked to stop, read from the pipe; 0 when none.
[[nodiscard]] int TakeStopSignal();
// A file to remove if the process crashes (the serial port's lock file).
void RegisterCrashCleanupFile(const std::string& path);

}  // namespace host
