// The timer of an idle board: the first thread sleeps long, and the
// probe's alarm rings the doorbell in the middle of it, between two of the
// timer's sleeps; the handler wakes a raised thread, which sleeps a few
// ticks of its own. The test reads the board time of each line printed
// here and counts the timer's interrupts.
#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "ports/board32/pic_regs.h"
#include "tests/board32/guest/report.h"
#include "tests/board32/guest/scenarios.h"
#include "tests/board32/guest_layout.h"

namespace guest {
namespace {

constexpr DWORD kLongSleepMs = 2000;
constexpr DWORD kShortSleepMs = 5;
// Not a multiple of the timer's longest sleep, so the alarm does not come
// with a tick of the sleeping timer.
constexpr std::uint8_t kAlarmMs = 125;
constexpr DWORD kTickSlack = 1;  // a sleep starts part-way into a tick

HANDLE rung = nullptr;

void DoorbellHandler(InterruptContext*) {
  asm volatile("outb %0, %1" : : "a"(kernel::pic::kNonSpecificEoi), "Nd"(kernel::pic::kMasterCommand));
  SetEvent(rung);
}

unsigned WokenByTheDoorbell(void*) {
  WaitFor(rung);
  Print("woken\n");
  Sleep(kShortSleepMs);
  Print("slept 5\n");
  return 0;
}

}  // namespace

void IdleTimerSleepsUntilTheNextWaitEnds() {
  rung = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  SetInterruptHandler(board32test::kDoorbellVector, &DoorbellHandler);
  UnmaskLine(board32test::kDoorbellLine);
  void* woken = StartRaised(&WokenByTheDoorbell, nullptr);
  const DWORD start = GetTickCount();
  Print("sleeping\n");
  RingDoorbellAfter(kAlarmMs);
  Sleep(kLongSleepMs);
  Print("awake\n");
  const DWORD slept = GetTickCount() - start;
  Line("slept its ticks", slept >= kLongSleepMs && slept <= kLongSleepMs + kTickSlack ? 1 : 0);
  WaitFor(woken);
  CloseHandle(woken);
  CloseHandle(rung);
}

}  // namespace guest
