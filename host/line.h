// The serial line to the board, whatever carries it:
//   /dev/ttyUSB0, /dev/pts/7   a serial device or a pseudo-terminal: raw,
//                              115,200 baud, 8N1, no flow control, locked
//   unix:/path/to/socket       a Unix stream socket that a board listens on
//   tcp:HOST:PORT              a TCP connection to a board
//   a spawned board            mr417-board started on one end of a socketpair
// Every line is a non-blocking file descriptor; closing the Line closes it,
// releases the lock and stops a spawned board.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/port_lock.h"

namespace host {

inline constexpr const char* kDefaultLockDir = "/var/lock";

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

  [[nodiscard]] int Fd() const { return fd_; }
  [[nodiscard]] const std::string& Description() const { return description_; }

  // For a spawned board: how it ended once the line closed ("exited with
  // status 0", "killed by signal 9"); empty for other lines.
  [[nodiscard]] std::string BoardEnd();

 private:
  Line(int fd, std::string description) : fd_(fd), description_(std::move(description)) {}
  void StopBoard();

  int fd_ = -1;
  std::string description_;
  std::unique_ptr<PortLock> lock_;
  pid_t board_ = -1;  // spawned board's process (and process group)
  int boardStatus_ = -1;
};

// All of data to a non-blocking fd, waiting while it is full; false when it failed.
bool WriteAllFd(int fd, const std::uint8_t* data, std::size_t length);

// Puts a terminal device into raw mode at 115,200 baud, 8 data bits, no
// parity, one stop bit, no flow control. False with *error.
bool ConfigureSerial(int fd, std::string* error);

// The board program next to this one: ../board/mr417-board or ./mr417-board
// beside the running executable, else "mr417-board" for the PATH.
[[nodiscard]] std::string DefaultBoardProgram();

}  // namespace host
