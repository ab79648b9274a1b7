// The fault guard: a fault returns from the innermost guard with 1, on the
// guarded thread, also when it strikes inside an interrupt handler; the
// loader's tasks report a fault and end with their fault exit code.
#include "framework/task.h"
#include "platform/fault.h"
#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "platform/x86.h"
#include "ports/board32/pic_regs.h"
#include "tests/board32/guest/report.h"
#include "tests/board32/guest/scenarios.h"
#include "tests/board32/guest_layout.h"

namespace guest {
namespace {

constexpr unsigned kStack = 16384;
constexpr int kBelowNormal = -1;
constexpr DWORD kSleep = 2;

volatile LONG handlerDone = 0;

void Divide() { (void)DivideInstruction(1, 0); }

void Fine(void*) { Print("fine body\n"); }

void Faulty(void*) {
  Print("faulty body\n");
  Divide();
  Print("not reached\n");
}

void FaultyWithInterruptsOff(void*) {
  DisableInterrupts();
  Divide();
}

void Nested(void*) {
  Line("inner guard", static_cast<std::uint32_t>(RunFaultGuarded(&Faulty, nullptr)));
  Print("outer body goes on\n");
}

// Ends the interrupt first, so that only the handler's own work is lost.
void FaultingHandler(InterruptContext*) {
  EnterInterrupt();
  asm volatile("outb %0, %1" : : "a"(kernel::pic::kNonSpecificEoi), "Nd"(kernel::pic::kMasterCommand));
  Divide();
  handlerDone = 1;
}

void RingAndSpin(void*) {
  RingDoorbell();
  while (handlerDone == 0) {
  }
  Print("not reached\n");
}

class FaultyTask : public CTASK {
 public:
  FaultyTask() : CTASK(kStack, 0) {
    SetThreadPriority(Thread(), kBelowNormal);
    ResumeThread(Thread());
  }
  int Run() override {
    Divide();
    return 0;
  }
};

}  // namespace

void FaultGuardAbandonsTheBody() {
  Line("fine", static_cast<std::uint32_t>(RunFaultGuarded(&Fine, nullptr)));
  Line("faulty", static_cast<std::uint32_t>(RunFaultGuarded(&Faulty, nullptr)));
  Line("outer", static_cast<std::uint32_t>(RunFaultGuarded(&Nested, nullptr)));
  Line("faulty with interrupts off", static_cast<std::uint32_t>(RunFaultGuarded(&FaultyWithInterruptsOff, nullptr)));
  Line("interrupts on again", InterruptsEnabled());

  SetInterruptHandler(board32test::kDoorbellVector, &FaultingHandler);
  UnmaskLine(board32test::kDoorbellLine);
  Line("fault in a handler", static_cast<std::uint32_t>(RunFaultGuarded(&RingAndSpin, nullptr)));
  Sleep(kSleep);  // the trap's nesting was given back: waits and switches still work
  Print("timer still ticks\n");

  auto* task = new FaultyTask;
  WaitFor(task->Thread());
  DWORD code = 0;
  GetExitCodeThread(task->Thread(), &code);
  Line("task exit code", code);
  delete task;
}

}  // namespace guest
