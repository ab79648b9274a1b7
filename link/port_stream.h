// The reference-counted byte stream through which the framed channel reads and
// writes a serial port. A stream never blocks: Write queues what fits, Read
// takes what has arrived.
#pragma once

#include <cstdint>

#include "platform/kernel_types.h"

class CComPort;

class CPortStream {
 public:
  // autoDelete: releasing the last reference deletes the stream (made with new).
  explicit CPortStream(int autoDelete = 0) : autoDelete(autoDelete) {}
  virtual ~CPortStream() = default;

  CPortStream(const CPortStream&) = delete;
  CPortStream& operator=(const CPortStream&) = delete;

  // Returns the new count.
  virtual int AddRef();
  // Returns the new count; at 0 an autoDelete stream deletes itself.
  virtual int Release();
  // Queues up to length bytes on the port; the number queued, 0 without a port.
  virtual int Write(const std::uint8_t* data, int length);
  // Takes up to length received bytes; the number taken, 0 without a port.
  virtual int Read(std::uint8_t* buffer, int length);
  // A serial port never reports itself dead.
  virtual int IsAlive();

  [[nodiscard]] int RefCount() const;
  [[nodiscard]] CComPort* Port() const { return port; }

 protected:
  // Bound by the host session once the port is open, cleared after it closed.
  void BindPort(CComPort* bound) { port = bound; }

 private:
  LONG refCount = 0;  // changed only by interlocked operations
  LONG autoDelete = 0;
  CComPort* port = nullptr;
};
