#include "serial/com_port.h"

#include <cstring>
#include <new>

#include "platform/kernel.h"
#include "platform/target_info.h"
#include "platform/x86.h"
#include "serial/uart_regs.h"

ComPortEntry comPortTable[kComPortTableSize] = {};

namespace {

// The ports the loader knows, by number. Other numbers have no port: the
// board wires nothing else, so they are refused rather than guessed.
struct PortRow {
  int number;
  int ioBase;
  int irq;
};
constexpr PortRow kPorts[] = {
    {1, 0x3F8, 4},  // COM1, vector 12
    {2, 0x2F8, 3},  // COM2, vector 11
};

// Target information bytes 4..7: non-zero means no serial port is the kernel's.
constexpr int kTargetInfoWord1 = 4;

const PortRow* FindPort(int number) {
  for (const PortRow& row : kPorts) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

std::uint32_t ReadWord(const std::uint8_t* block, int offset) {
  std::uint32_t word = 0;
  std::memcpy(&word, block + offset, sizeof word);
  return word;
}

// The kernel keeps a port for its own use (a debugger's line, a console)
// unless the target information frees all ports; without a configuration
// record it keeps every port, with one it keeps the port it names.
bool KernelKeepsPort(int number) {
  if (ReadWord(GetTargetInfo(), kTargetInfoWord1) != 0) return false;
  const std::uint8_t* config = GetKernelConfig();
  if (config == nullptr) return true;
  const bool numbered = number == 1 || number == 2;
  return numbered && ReadWord(config, kKernelConfigSerialPort) == static_cast<std::uint32_t>(number);
}

unsigned short Port(int base, int offset) { return static_cast<unsigned short>(base + offset); }

}  // namespace

CComPort::CComPort() = default;

CComPort::~CComPort() { Close(); }

int CComPort::Open(int ioBase_, int irq_, int baudRate) {
  lock.Lock();
  // A rate the generator cannot make would divide by zero or program a zero
  // divisor; such a port cannot be opened.
  const bool rateUsable = baudRate > 0 && UART_BAUD_BASE / baudRate > 0;
  const bool lineUsable = irq_ >= 0 && irq_ < 2 * PIC_LINES;
  if (!rateUsable || !lineUsable) {
    lock.Unlock();
    return 0;
  }
  ioBase = ioBase_;
  irq = irq_;
  rxEvent = CreateEventA(nullptr, 1, 0, nullptr);
  txEvent = CreateEventA(nullptr, 1, 0, nullptr);
  stopEvent = CreateEventA(nullptr, 1, 0, nullptr);
  // Without its events the service task could neither wait nor be stopped.
  if (rxEvent == 0 || txEvent == 0 || stopEvent == 0) {
    CloseEvents();
    lock.Unlock();
    return 0;
  }

  const std::uint32_t flags = SaveFlagsAndDisable();
  const bool onMaster = irq < PIC_LINES;
  vector = onMaster ? PIC_MASTER_VECTOR + irq : PIC_SLAVE_VECTOR + (irq - PIC_LINES);
  picBase = onMaster ? PIC_MASTER : PIC_SLAVE;
  if (!GetInterruptHandler(vector, &savedHandler) || !SetInterruptHandler(vector, &CComPort::InterruptHandler)) {
    RestoreFlags(flags);
    CloseEvents();
    lock.Unlock();
    return 0;
  }
  for (ComPortEntry& entry : comPortTable) {
    if (entry.vector == 0) {
      entry = {vector, this};
      break;
    }
  }

  // 8N1 at the divisor for baudRate, written with the divisor latch open.
  const int divisor = UART_BAUD_BASE / baudRate;
  rtl::_outp(Port(ioBase, UART_LCR), LCR_DLAB);
  rtl::_outp(Port(ioBase, UART_DLL), divisor & 0xFF);
  rtl::_outp(Port(ioBase, UART_DLM), (divisor >> 8) & 0xFF);
  rtl::_outp(Port(ioBase, UART_LCR), LCR_CS8 | LCR_PDIS | LCR_1_STB);
  rtl::_outp(Port(ioBase, UART_IER), IER_ALL);
  rtl::_outp(Port(ioBase, UART_MCR), MCR_DTR | MCR_RTS | MCR_OUT2);
  // Clear whatever the UART had pending before it was ours.
  (void)rtl::_inp(Port(ioBase, UART_LSR));
  (void)rtl::_inp(Port(ioBase, UART_RBR));
  (void)rtl::_inp(Port(ioBase, UART_IIR));
  (void)rtl::_inp(Port(ioBase, UART_MSR));

  const int lineBit = 1 << (irq & (PIC_LINES - 1));
  rtl::_outp(Port(picBase, PIC_IMR), rtl::_inp(Port(picBase, PIC_IMR)) & ~lineBit);
  if (!onMaster) rtl::_outp(Port(PIC_MASTER, PIC_IMR), rtl::_inp(Port(PIC_MASTER, PIC_IMR)) & ~PIC_CASCADE_MASK);
  RestoreFlags(flags);

  serviceTask = new CTASKM(this, 0, kServiceStackSize, 0);
  ResumeThread(serviceTask->Thread());
  lock.Unlock();
  return 1;
}

void CComPort::Close() {
  lock.Lock();
  if (serviceTask == nullptr) {
    lock.Unlock();
    return;
  }
  SetEvent(stopEvent);
  // The service task takes the lock between its waits: let it finish.
  lock.Unlock();
  delete serviceTask;
  lock.Lock();
  serviceTask = nullptr;

  const std::uint32_t flags = SaveFlagsAndDisable();
  const int lineBit = 1 << (irq & (PIC_LINES - 1));
  rtl::_outp(Port(picBase, PIC_IMR), rtl::_inp(Port(picBase, PIC_IMR)) | lineBit);
  rtl::_outp(Port(ioBase, UART_IER), 0);
  rtl::_outp(Port(ioBase, UART_MCR), 0);
  RestoreInterruptHandler(vector, &savedHandler);
  for (ComPortEntry& entry : comPortTable) {
    if (entry.vector == vector) entry = {0, nullptr};
  }
  RestoreFlags(flags);

  CloseEvents();
  lock.Unlock();
}

int CComPort::Write(const void* data, int len) {
  lock.Lock();
  const std::uint32_t flags = SaveFlagsAndDisable();
  const bool wasEmpty = txRing.Count() == 0;
  const int taken = txRing.Put(data, len);
  // An idle transmitter raises no interrupt by itself: start it with the
  // first byte; the transmitter interrupt sends the rest one by one.
  if (wasEmpty && (rtl::_inp(Port(ioBase, UART_LSR)) & LSR_THRE)) {
    std::uint8_t first = 0;
    if (txRing.Get(&first, 1) == 1) rtl::_outp(Port(ioBase, UART_THR), first);
  }
  RestoreFlags(flags);
  lock.Unlock();
  return taken;
}

int CComPort::Read(void* buf, int len) {
  lock.Lock();
  const std::uint32_t flags = SaveFlagsAndDisable();
  const int moved = rxRing.Get(buf, len);
  RestoreFlags(flags);
  lock.Unlock();
  return moved;
}

int CComPort::Run(int /*param*/, CTASKM* /*task*/) {
  lock.Lock();
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_RAISED);
  const HANDLE events[] = {stopEvent, rxEvent, txEvent};
  for (;;) {
    lock.Unlock();
    const DWORD woken = WaitForMultipleObjects(3, events, 0, INFINITE);
    lock.Lock();
    if (woken == WAIT_OBJECT_0) break;
    if (woken == WAIT_OBJECT_0 + 1) ResetEvent(rxEvent);
    if (woken == WAIT_OBJECT_0 + 2) ResetEvent(txEvent);
    // A failed wait is repeated at once: the events live as long as the task.
  }
  lock.Unlock();
  return 1;
}

void CComPort::InterruptHandler(InterruptContext* context) {
  const std::int32_t interruptVector = static_cast<std::int32_t>(context->vector);
  for (const ComPortEntry& entry : comPortTable) {
    if (entry.vector == interruptVector && entry.port != nullptr) entry.port->ServiceInterrupt(interruptVector);
  }
}

// Moves bytes until the UART reports nothing pending; only SetEvent is
// called between EnterInterrupt and LeaveInterrupt.
void CComPort::ServiceInterrupt(int interruptVector) {
  EnterInterrupt();
  bool transmitted = false;
  bool received = false;
  for (;;) {
    const int cause = rtl::_inp(Port(ioBase, UART_IIR));
    if (cause & IIR_NIP) break;
    switch (cause & IIR_ID) {
      case IIR_MSTAT:  // modem lines changed: read to clear, ignored
        (void)rtl::_inp(Port(ioBase, UART_MSR));
        break;
      case IIR_THRE:
        if (rtl::_inp(Port(ioBase, UART_LSR)) & LSR_THRE) {
          std::uint8_t next = 0;
          if (txRing.Get(&next, 1) == 1) rtl::_outp(Port(ioBase, UART_THR), next);
          transmitted = true;
        }
        break;
      case IIR_RBRF: {
        // Read even when rxRing is full: the byte is then dropped.
        const std::uint8_t byte = static_cast<std::uint8_t>(rtl::_inp(Port(ioBase, UART_RBR)));
        (void)rxRing.Put(&byte, 1);
        received = true;
        break;
      }
      case IIR_LS:  // line errors: read to clear, ignored
        (void)rtl::_inp(Port(ioBase, UART_LSR));
        break;
    }
  }
  rtl::_outp(PIC_MASTER, PIC_EOI);
  if (interruptVector >= PIC_SLAVE_VECTOR) rtl::_outp(PIC_SLAVE, PIC_EOI);
  if (transmitted) SetEvent(txEvent);
  if (received) SetEvent(rxEvent);
  LeaveInterrupt();
}

void CComPort::CloseEvents() {
  HANDLE* const events[] = {&rxEvent, &txEvent, &stopEvent};
  for (HANDLE* event : events) {
    if (*event != 0) CloseHandle(*event);
    *event = 0;
  }
}

CComPort* OpenComPort(int number, int baudRate) {
  const PortRow* row = FindPort(number);
  if (row == nullptr || KernelKeepsPort(number)) return nullptr;
  CComPort* port = new (std::nothrow) CComPort();
  if (port == nullptr) return nullptr;
  if (!port->Open(row->ioBase, row->irq, baudRate)) {
    delete port;
    return nullptr;
  }
  return port;
}

void CloseComPort(CComPort* port) { delete port; }

int WriteComPort(CComPort* port, const void* data, int len) { return port ? port->Write(data, len) : 0; }

int ReadComPort(CComPort* port, void* buf, int len) { return port ? port->Read(buf, len) : 0; }
