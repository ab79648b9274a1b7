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
//   ,errors=RATE one random bit flipped in a byte with this chance (0 <= RATE < 1,
//                e.g. 1e-4), each direction on its own
//   ,loss=RATE   a byte lost with this chance, each direction on its own
//   ,dead=AT+FOR nothing passes either way from AT for FOR seconds of board
//                time, counted from each power-on (a pulled cable); may repeat
//   ,seed=N      the faults' seed (default 0): the same seed, the same faults
//   ,unplug=AT+FOR  a pty only: the line's adapter vanishes at each reset, as
//                one powered by the board does. AT seconds of board time
//                after a power-on ends by a reset, the pty link is removed
//                and the pty closed (an open far side reads a hang-up); FOR
//                seconds later a new pty is made and linked at LINK, and only
//                then does the next power-on start. May be given once.
//
// A server or a pty without nowait waits for its other side (the client, or
// whoever opens the pty) before the board powers on; an unplugged pty without
// nowait waits again, after each re-plug, so that the power-on's greeting
// reaches a terminal that opened it anew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/line/faults.h"

namespace board {

enum class SerialKind : std::uint8_t { kNone, kPty, kUnix, kTcp, kFd };

// When a pty's adapter is away, in board seconds from a reset.
struct UnplugSpan {
  double atSeconds = 0;
  double forSeconds = 0;
};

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
  LineFaultSettings faults{};
  std::optional<UnplugSpan> unplug{};  // pty: vanishes at each reset
};

// Null with a message naming the fault when text is not in the grammar above.
[[nodiscard]] std::optional<LineSetting> ParseLineSetting(std::string_view text, std::string& error);

}  // namespace board
