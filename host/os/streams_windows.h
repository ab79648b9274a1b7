// How Windows devices become the tool's streams (streams.h). Windows has no poll()
// over a serial port, a socket and the console together, so each stream has
// a reader thread (and a line a writer thread) doing the blocking calls; they
// put what they got into the stream and wake the one wait that the session
// loop sits in. The loop itself stays single-threaded and never blocks.
#pragma once

#include <cstddef>
#include <memory>

namespace host::os {

// What carries a stream's bytes: blocking calls, run by the stream's threads.
class Device {
 public:
  virtual ~Device() = default;
  // Blocks until bytes came: their count, 0 at the end, -1 on failure.
  virtual long Read(void* into, std::size_t size) = 0;
  // Blocks until all of data went out; false on failure.
  virtual bool Write(const void* data, std::size_t size) = 0;
  // From another thread: a blocked Read or Write returns soon, and later ones at once.
  virtual void Cancel() = 0;
};

// Makes the device a stream with its reader and writer threads; returns it.
int AddStream(std::unique_ptr<Device> device);

// The stream that stop requests (Ctrl-C, Ctrl-Break, a closed console) arrive
// on, one byte each: the signal number the tool reports them as.
[[nodiscard]] int StopStream();
void PostStop(unsigned char number);

}  // namespace host::os
