// The serial line to the board, whatever carries it:
//   /dev/ttyUSB0, /dev/pts/7   a serial device or a pseudo-terminal: raw,
//   COM3, \\.\COM12           115,200 baud, 8N1, no flow control, locked
//   unix:/path/to/socket       a Unix stream socket that a board listens on
//   tcp:HOST:PORT              a TCP connection to a board
//   a spawned board            mr417-board started on one end of a socketpair
// Every line is a non-blocking stream (streams.h); closing the Line closes it,
// releases the lock and stops a spawned board. A spawned board also dies with
// the tool when the tool is killed outright. Windows has serial ports and TCP
// (line_windows.cpp); Linux has them all (line_posix.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/os/port_lock.h"

namespace host {

// Where serial lock files live by default; empty where the system itself
// opens a port for one program only (Windows).
extern const char* const kDefaultLockDir;
// The LINE paragraph of --help, and a line to show in examples.
extern const char* const kLineHelp;
extern const char* const kExampleLine;

class Line {
 public:
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // A device path, "unix:PATH" or "tcp:HOST:PORT". Null with *error.
  static std::unique_ptr<Line> Open(const std::string& setting, const std::string& lockDir,
                                    std::string* error);
  // Starts program with args and "--com1 fd:N"; its screen output goes to
  // screenPath ("-": this process's own output, empty: discarded).
  static std::unique_ptr<Line> SpawnBoard(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& screenPath, std::string* error);

  // Whether a line of this setting may be waited for and opened again once
  // it is lost (a serial adapter or pty that vanishes and comes back under
  // the same name); *why when not.
  [[nodiscard]] static bool MayComeBack(const std::string& setting, std::string* why);
  // Whether such a device is there to be opened now.
  [[nodiscard]] static bool DevicePresent(const std::string& setting);

  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] const std::string& Description() const { return description_; }

  // Closes the line and, for a spawned board, ends it and its whole process
  // group: it has `ownEnd` to end by itself (a board that closed the line is
  // usually on its way out, and its own status says more), then it is
  // stopped, and killed if it does not stop. Bounded in time; returns how the
  // board ended ("exited with status 0", "killed by signal 15"), empty for
  // other lines. Later calls only repeat the answer.
  std::string EndBoard(std::chrono::milliseconds ownEnd);
  [[nodiscard]] std::string BoardEnd() const;

 private:
  Line(int fd, std::string description) : fd_(fd), description_(std::move(description)) {}
  // Reaps the board if it ends within limit; true once it is reaped.
  bool WaitForBoard(std::chrono::steady_clock::duration limit);

  int fd_ = -1;
  std::string description_;
  std::unique_ptr<PortLock> lock_;
  pid_t board_ = -1;       // spawned board's process until it is reaped
  pid_t boardGroup_ = -1;  // its process group, which every power-on joins
  int boardStatus_ = -1;
};

// All of data to a non-blocking stream, waiting while it is full; false when it failed.
bool WriteAllFd(int fd, const std::uint8_t* data, std::size_t length);

// The board program next to this one: ../board/mr417-board or ./mr417-board
// beside the running executable, else "mr417-board" for the PATH.
[[nodiscard]] std::string DefaultBoardProgram();

}  // namespace host
