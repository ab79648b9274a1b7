// The streams the session works with, and the one wait over them: the seam
// between the tool and its operating system. A stream is an int: a file
// descriptor on Linux; on Windows a slot whose bytes threads carry to and
// from the serial port, the socket or the console (see streams_windows.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace host::os {

inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// ReadSome: nothing to read now; WriteSome never returns it (0 bytes taken).
inline constexpr long kWouldBlock = -1;
inline constexpr long kFailed = -2;

// What the stream holds now, without waiting: the number of bytes (> 0), 0 at
// its end, kWouldBlock or kFailed.
long ReadSome(int stream, void* into, std::size_t size);
// What the stream takes now, without waiting for the line: the number of
// bytes (0 when it is full), or kFailed.
long WriteSome(int stream, const void* data, std::size_t size);

struct Watch {
  int stream = -1;
  bool read = false;   // wait for bytes, the end or a failure
  bool write = false;  // wait for room, or a failure
  bool readable = false;  // set by Wait
  bool writable = false;  // set by Wait
};
// Waits until one watched stream is ready or timeoutMs passed (-1: no
// limit); an interrupted wait returns early with nothing ready. False when
// waiting failed (ErrorText says why).
bool Wait(Watch* watches, std::size_t count, int timeoutMs);

void Close(int stream);
[[nodiscard]] bool IsTerminal(int stream);
// The last failure of this thread's system calls, in words.
[[nodiscard]] std::string ErrorText();

}  // namespace host::os
