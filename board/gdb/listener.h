// The debugger's socket, "tcp:HOST:PORT". The board program's parent binds
// it once, before the first power-on, which reserves the address (and picks
// the port when 0 is given); each power-on listens on it anew from its
// hand-over to its end. Before the hand-over a client is refused rather than
// left unanswered, and the debugger's own connect retries until the board
// listens: a client that connects early is not timed out by an image that
// has not started yet.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>

namespace board::gdb {

class Listener {
 public:
  // Binds to exactly the host given (a name or a numeric address; port 0
  // picks a free one). Fd() < 0 with error set on failure.
  Listener(std::string_view address, std::string& error);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[nodiscard]] int Fd() const { return fd_; }
  // In a power-on's process: a socket listening on the bound address, which
  // the process's end closes; -1 when that failed.
  [[nodiscard]] int Listen() const;
  // "HOST:PORT" as bound, the port filled in.
  [[nodiscard]] const std::string& Address() const { return address_; }

 private:
  int fd_ = -1;  // bound, never listening: it only holds the address
  sockaddr_storage bound_{};
  socklen_t boundLength_ = 0;
  std::string address_;
};

}  // namespace board::gdb
