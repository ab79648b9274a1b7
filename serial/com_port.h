// Interrupt-driven serial ports: CComPort drives one 16550 UART. Bytes to
// send wait in txRing, which the interrupt handler drains one per
// transmitter interrupt; received bytes land in rxRing, which Read empties.
// Neither Read nor Write blocks.
//
// Three contexts touch a port: callers of Read/Write (any thread) and the
// service task, ordered by `lock`; and the interrupt handler, which takes no
// lock and shares the rings only with code that runs with processor
// interrupts disabled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/mutex.h"
#include "framework/ring_buffer.h"
#include "framework/task.h"
#include "platform/interrupts.h"
#include "platform/kernel_types.h"

// The kernel's layouts the driver relies on, whichever platform supplies them:
// the handler finds its vector in the context's word at byte 40, and a
// vector's earlier handler is kept in an 8-byte record.
inline constexpr std::size_t kInterruptContextVectorOffset = 40;
inline constexpr std::size_t kInterruptSaveRecordSize = 8;
static_assert(offsetof(InterruptContext, vector) == kInterruptContextVectorOffset);
static_assert(sizeof(InterruptContext::vector) == sizeof(std::uint32_t));
static_assert(sizeof(InterruptSaveRecord) == kInterruptSaveRecordSize);

class CComPort : public CTaskBody {
 public:
  static constexpr int kRingCapacity = 4096;
  static constexpr unsigned kServiceStackSize = 16384;

  CComPort();
  ~CComPort() override;  // Close()
  CComPort(const CComPort&) = delete;
  CComPort& operator=(const CComPort&) = delete;

  // Programs the UART at ioBase for baudRate, 8N1, takes the line's vector
  // and starts the service task. 1 on success, 0 when the vector cannot be
  // had (nothing then stays changed).
  int Open(int ioBase, int irq, int baudRate);
  // Ends the service task, masks the line, quiets the UART and gives the
  // vector its earlier handler back. A port never opened is left alone.
  void Close();
  // Takes up to len bytes into txRing; the count taken, at once.
  int Write(const void* data, int len);
  // Moves up to len received bytes, oldest first; the count, at once.
  int Read(void* buf, int len);

  // --- CTaskBody ---
  // The service task: clears rxEvent/txEvent as the handler sets them, until
  // stopEvent. Returns 1.
  int Run(int param, CTASKM* task) override;

  // Installed on the vector of every open port; finds its ports in comPortTable.
  static void InterruptHandler(InterruptContext* context);

 private:
  void ServiceInterrupt(int interruptVector);
  void CloseEvents();

  std::int32_t ioBase = 0;
  std::int32_t irq = 0;
  std::int32_t vector = 0;
  std::int32_t picBase = 0;
  InterruptSaveRecord savedHandler{};
  CRingBuffer txRing{kRingCapacity};
  CRingBuffer rxRing{kRingCapacity};
  CTASKM* serviceTask = nullptr;  // owned; null while closed
  HANDLE rxEvent = 0;             // manual-reset: bytes received
  HANDLE txEvent = 0;             // manual-reset: transmitter served
  HANDLE stopEvent = 0;           // manual-reset: Close asks the service task to end
  CMutex lock;
};

// Where the interrupt handler finds the open ports; a zero vector is a free entry.
struct ComPortEntry {
  std::int32_t vector;
  CComPort* port;
};
inline constexpr int kComPortTableSize = 4;
extern ComPortEntry comPortTable[kComPortTableSize];

// Port 1 (COM1) or 2 (COM2) at baudRate; null when the kernel keeps that
// port, for any other number, or when it cannot be opened.
CComPort* OpenComPort(int number, int baudRate);
// Closes and frees the port; null is allowed.
void CloseComPort(CComPort* port);

// Null-tolerant forms of Write and Read: 0 for a null port.
int WriteComPort(CComPort* port, const void* data, int len);
int ReadComPort(CComPort* port, void* buf, int len);
