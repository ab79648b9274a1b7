/*
 * Passes reads and writes straight to the bound port and keeps the reference count with atomic
 * operations.
 */
#include "link/port_stream.h"

#include <atomic>

#include "platform/kernel.h"
#include "serial/com_port.h"

int CPortStream::AddRef() { return InterlockedIncrement(&refCount); }

int CPortStream::Release() {
  // The local copy decides the deletion and is returned, because no member may be read after
  // delete this.
  const int count = InterlockedDecrement(&refCount);
  if (count == 0 && autoDelete != 0) delete this;
  return count;
}

int CPortStream::Write(const std::uint8_t* data, int length) { return WriteComPort(port, data, length); }

int CPortStream::Read(std::uint8_t* buffer, int length) { return ReadComPort(port, buffer, length); }

int CPortStream::IsAlive() { return 1; }

int CPortStream::RefCount() const { return std::atomic_ref<LONG>(const_cast<LONG&>(refCount)).load(); }
