/*
 * Wraps read, write, poll and close so that errno becomes the results streams.h promises: a caller
 * waits in Wait, then moves what each ready stream has or takes.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/os/streams.h"

namespace host::os {

long ReadSome(int stream, void* into, std::size_t size) {
  const ssize_t got = read(stream, into, size);
  if (got >= 0) return static_cast<long>(got);
  // An interrupted read counts as nothing to read yet, which sends the caller back to its wait.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : kFailed;
}

long WriteSome(int stream, const void* data, std::size_t size) {
  for (;;) {
    const ssize_t done = write(stream, data, size);
    if (done >= 0) return static_cast<long>(done);
    // Retried at once: returning 0 here would claim that the stream is full.
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : kFailed;
  }
}

bool Wait(Watch* watches, std::size_t count, int timeoutMs) {
  std::vector<pollfd> polled(count);
  for (std::size_t i = 0; i < count; ++i) {
    const short events = static_cast<short>((watches[i].read ? POLLIN : 0) | (watches[i].write ? POLLOUT : 0));
    polled[i] = {watches[i].stream, events, 0};
    // Cleared before poll, so an interrupted wait returns true with nothing marked ready.
    watches[i].readable = watches[i].writable = false;
  }
  if (poll(polled.data(), static_cast<nfds_t>(count), timeoutMs) < 0) return errno == EINTR;
  for (std::size_t i = 0; i < count; ++i) {
    // A hang-up or an error reads as ready: the read or write that follows tells which.
    const short got = polled[i].revents;
    // With both directions watched, POLLOUT alone sets only writable, while POLLHUP alone sets
    // both.
    watches[i].readable = watches[i].read && (got & ~POLLOUT) != 0;
    watches[i].writable = watches[i].write && (got & ~POLLIN) != 0;
  }
  return true;
}

void Close(int stream) {
  if (stream >= 0) close(stream);
}

bool IsTerminal(int stream) { return isatty(stream) != 0; }

std::string ErrorText() { return std::strerror(errno); }

}  // namespace host::os
