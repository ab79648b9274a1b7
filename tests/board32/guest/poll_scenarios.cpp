// Sleep(0) as a poll: two threads poll for flags nobody sets, and both pause
// (the processor halts); the doorbell's handler sets the first flag, which
// ends the pauses, and each poll in turn sees what it waited for.
#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "ports/board32/pic_regs.h"
#include "tests/board32/guest/report.h"
#include "tests/board32/guest/scenarios.h"
#include "tests/board32/guest_layout.h"

namespace guest {
namespace {

volatile LONG doorbellRang = 0;
volatile LONG passedOn = 0;

bool IsSet(volatile LONG& flag) { return InterlockedCompareExchange(&flag, 0, 0) != 0; }

void DoorbellHandler(InterruptContext*) {
  asm volatile("outb %0, %1" : : "a"(kernel::pic::kNonSpecificEoi), "Nd"(kernel::pic::kMasterCommand));
  InterlockedExchange(&doorbellRang, 1);
}

unsigned SecondPoll(void*) {
  while (!IsSet(passedOn)) Sleep(0);
  Print("second poll saw it\n");
  return 0;
}

}  // namespace

void PollsPauseUntilSomethingHappens() {
  SetInterruptHandler(board32test::kDoorbellVector, &DoorbellHandler);
  UnmaskLine(board32test::kDoorbellLine);
  void* second = rtl::_beginthreadex(nullptr, 0, &SecondPoll, nullptr, 0, nullptr);
  Print("two polls\n");  // the test rings the doorbell once the processor halts
  while (!IsSet(doorbellRang)) Sleep(0);
  Print("doorbell seen\n");
  InterlockedExchange(&passedOn, 1);
  WaitFor(second);
  CloseHandle(second);
}

}  // namespace guest
