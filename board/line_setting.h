// What the other end of a serial line is, as written on the command line:
//
//   none                                  an idle line: nothing sent arrives anywhere
//   pty[:LINK][,nowait]                   a new pseudo-terminal; LINK becomes a symlink to it
//   unix:PATH[,server][,nowait]           a Unix stream socket, connected or listened on
//   tcp:HOST:PORT[,server][,nowait]       a TCP socket (HOST may be empty: any / localhost)
//   fd:N                                  descriptor N, one end of a socketpair a parent made
//
// followed by any of
//   ,log=FILE    append every byte the board sends to FILE
//   ,strict      a byte that finds the receiver buffer full overruns it (as the
//                chip does) instead of being held back until the loader reads;
//                see Uart16550::ReceiveMode for what that can promise
//
// A server or a pty without nowait waits for its other side (the client, or
// whoever opens the pty) before the board powers on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board {

enum class SerialKind : std::uint8_t { kNone, kPty, kUnix, kTcp, kFd };

struct LineSetting {
  SerialKind kind = SerialKind::kNone;
  std::string path;        // pty: the link (may be empty); unix: the socket
  std::string host;        // tcp
  std::uint16_t port = 0;  // tcp
  int fd = -1;             // fd
  bool server = false;
  bool nowait = false;     // server or pty: power on without waiting for the other side
  bool strict = false;
  std::string logPath;     // empty: no log
};

// Null with a message naming the fault when text is not in the grammar above.
[[nodiscard]] std::optional<LineSetting> ParseLineSetting(std::string_view text, std::string& error);

}  // namespace board
