// Interrupts and exceptions: a handler on the probe's doorbell line, the
// switch to a woken thread when the outermost interrupt level is left, the
// handler table's save record, and the exception hook.
#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "ports/board32/interrupt_handlers.h"
#include "ports/board32/pic_regs.h"
#include "tests/board32/guest/report.h"
#include "tests/board32/guest/scenarios.h"
#include "tests/board32/guest_layout.h"

namespace guest {
namespace {

using namespace kernel::pic;
constexpr int kTimerVector = 8;
constexpr int kOtherVector = 12;
constexpr DWORD kDeliverySleep = 5;

HANDLE wakeEvent = nullptr;
volatile LONG handlerDone = 0;
volatile LONG handlerCalls = 0;

void Out(std::uint16_t port, std::uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

void UnmaskDoorbell() { UnmaskLine(board32test::kDoorbellLine); }

// Two levels, as a handler that calls a bracketed helper has: only leaving
// the outer one may switch.
void BracketedHandler(InterruptContext* context) {
  InterlockedIncrement(&handlerCalls);
  Line("handler for vector", context->vector);
  EnterInterrupt();
  EnterInterrupt();
  Out(kMasterCommand, kNonSpecificEoi);
  SetEvent(wakeEvent);
  LeaveInterrupt();
  Print("inner level left\n");
  LeaveInterrupt();
  Print("outer level left\n");
  handlerDone = 1;
}

// No bracket: the switch waits for the way out of the trap.
void PlainHandler(InterruptContext*) {
  Out(kMasterCommand, kNonSpecificEoi);
  SetEvent(wakeEvent);
  Print("handler returns\n");
  handlerDone = 1;
}

// A line of the second controller: both controllers hold it in service.
void SlaveHandler(InterruptContext* context) {
  EnterInterrupt();
  Out(kSlaveCommand, kNonSpecificEoi);
  Out(kMasterCommand, kNonSpecificEoi);
  Line("slave handler for vector", context->vector);
  SetEvent(wakeEvent);
  LeaveInterrupt();
  handlerDone = 1;
}

unsigned WakeAndReport(void*) {
  WaitForSingleObject(wakeEvent, INFINITE);
  Print("woken thread runs\n");
  return 0;
}

// Rings the doorbell from the first thread and spins until the handler has
// finished, so that it is this thread the interrupt always lands on.
void RingAndSpin(int line) {
  handlerDone = 0;
  RingDoorbell(line);
  while (handlerDone == 0) {
  }
}

void RingAndSpin() {
  RingAndSpin(board32test::kDoorbellLine);
  Print("interrupted thread goes on\n");
}

volatile std::uint32_t resumeAt = 0;
volatile std::uint32_t lastVector = 0;

void Hook(kernel::TrapFrame* frame) {
  lastVector = frame->vector;
  frame->eip = resumeAt;
}

}  // namespace

void LeaveInterruptSwitchesAtOutermostLevel() {
  wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  InterruptSaveRecord saved;
  Line("get", static_cast<std::uint32_t>(GetInterruptHandler(board32test::kDoorbellVector, &saved)));
  Line("set", static_cast<std::uint32_t>(SetInterruptHandler(board32test::kDoorbellVector, &BracketedHandler)));
  Line("set on the timer", static_cast<std::uint32_t>(SetInterruptHandler(kTimerVector, &BracketedHandler)));
  UnmaskDoorbell();
  HANDLE thread = StartRaised(&WakeAndReport, nullptr);
  RingAndSpin();
  WaitFor(thread);
  CloseHandle(thread);

  Line("restore on another vector", static_cast<std::uint32_t>(RestoreInterruptHandler(kOtherVector, &saved)));
  Line("restore", static_cast<std::uint32_t>(RestoreInterruptHandler(board32test::kDoorbellVector, &saved)));
  RingDoorbell();
  Sleep(kDeliverySleep);  // the kernel's own handler takes the ring now
  Line("handler calls", static_cast<std::uint32_t>(handlerCalls));
  CloseHandle(wakeEvent);
}

void TrapExitSwitchesWithoutBracket() {
  wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetInterruptHandler(board32test::kDoorbellVector, &PlainHandler);
  UnmaskDoorbell();
  HANDLE thread = StartRaised(&WakeAndReport, nullptr);
  RingAndSpin();
  WaitFor(thread);
  CloseHandle(thread);
  CloseHandle(wakeEvent);
}

void SlaveLineReachesItsVector() {
  wakeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  SetInterruptHandler(board32test::kSlaveDoorbellVector, &SlaveHandler);
  UnmaskLine(board32test::kSlaveDoorbellLine);
  HANDLE thread = StartRaised(&WakeAndReport, nullptr);
  RingAndSpin(board32test::kSlaveDoorbellLine);
  WaitFor(thread);
  CloseHandle(thread);
  // Ended at both controllers: the line interrupts again.
  RingAndSpin(board32test::kSlaveDoorbellLine);
  Print("second ring taken\n");
  CloseHandle(wakeEvent);
}

void ExceptionReachesHookAndResumes() {
  kernel::SetExceptionHook(&Hook);
  std::uint32_t dividend = 1;
  asm volatile(
      "movl $1f, %1\n\t"
      "xorl %%edx, %%edx\n\t"
      "divl %2\n"
      "1:"
      : "+a"(dividend), "=m"(resumeAt)
      : "r"(0u)
      : "edx", "memory");
  Line("divide error, vector", lastVector);
  asm volatile(
      "movl $1f, %0\n\t"
      "ud2\n"
      "1:"
      : "=m"(resumeAt)
      :
      : "memory");
  Line("invalid opcode, vector", lastVector);
  // Preemption still works after both: a sleep needs the timer.
  Sleep(kDeliverySleep);
  Print("timer still ticks\n");
}

}  // namespace guest
