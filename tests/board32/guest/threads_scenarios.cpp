// Threads: preemption between equals, the exit code, priorities.
#include "platform/kernel.h"
#include "ports/board32/threads.h"
#include "tests/board32/guest/report.h"
#include "tests/board32/guest/scenarios.h"

namespace guest {
namespace {

constexpr unsigned kExitA = 1;
constexpr unsigned kExitB = 2;
constexpr unsigned kExitCode = 42;
constexpr LONG kIncrements = 20000;
constexpr DWORD kBusyTicks = 30;
constexpr DWORD kSuspendedSleep = 20;
constexpr int kUnknownPriority = 7;
constexpr int kRounds = 48;            // three times the thread slots
constexpr int kMostThreads = 32;       // more than there are slots
constexpr unsigned kHugeStack = kernel::kStackSlotBytes + 1;  // larger than a stack slot

// Volatile, so that the empty loops below read the memory again on each pass.
volatile LONG flagA = 0;
volatile LONG flagB = 0;
volatile LONG shared = 0;

// Each waits for the other's mark before it counts: without preemption the
// first to run would spin for ever.
unsigned SpinA(void*) {
  // The mark is set before the wait; if both threads waited first, neither would ever get out.
  flagA = 1;
  while (flagB == 0) {
  }
  // The threads can preempt each other within an increment, so it has to be atomic for the total
  // to reach 2 x 20000 = 40000.
  for (LONG i = 0; i < kIncrements; ++i) InterlockedIncrement(&shared);
  return kExitA;
}

unsigned SpinB(void*) {
  flagB = 1;
  while (flagA == 0) {
  }
  for (LONG i = 0; i < kIncrements; ++i) InterlockedIncrement(&shared);
  return kExitB;
}

unsigned ReturnCode(void* ranFlag) {
  *static_cast<volatile DWORD*>(ranFlag) = GetCurrentThreadId();
  return kExitCode;
}

unsigned Count(void* counter) {
  InterlockedIncrement(static_cast<volatile LONG*>(counter));
  return 0;
}

// Counts, then signals: the last thing it does before its end.
unsigned CountAndSignal(void* argument) {
  // The caller's array holds the counter's address, then the event, and must outlive the thread.
  HANDLE* pair = static_cast<HANDLE*>(argument);
  InterlockedIncrement(static_cast<volatile LONG*>(pair[0]));
  SetEvent(pair[1]);
  return 0;
}

unsigned SetFlag(void* flag) {
  *static_cast<volatile LONG*>(flag) = 1;
  return 0;
}

HANDLE Start(unsigned (*routine)(void*), void* argument, unsigned flags, unsigned* id) {
  return rtl::_beginthreadex(nullptr, 0, routine, argument, flags, id);
}

}  // namespace

// Created suspended so that the priority is raised before the thread's first instruction.
// ResumeThread then preempts a normal caller; a caller already raised would not give way like
// this.
void* StartRaised(unsigned (*routine)(void*), void* argument) {
  HANDLE thread = Start(routine, argument, CREATE_SUSPENDED, nullptr);
  SetThreadPriority(thread, THREAD_PRIORITY_RAISED);
  ResumeThread(thread);
  return thread;
}

unsigned WaitFor(void* handle) { return WaitForSingleObject(handle, INFINITE); }

void EqualThreadsPreemptEachOther() {
  HANDLE a = Start(&SpinA, nullptr, 0, nullptr);
  HANDLE b = Start(&SpinB, nullptr, 0, nullptr);
  // Blocking here leaves the processor to the two spinning threads.
  Line("wait a", WaitFor(a));
  Line("wait b", WaitFor(b));
  DWORD code = 0;
  GetExitCodeThread(a, &code);
  Line("exit a", code);
  GetExitCodeThread(b, &code);
  Line("exit b", code);
  Line("shared", static_cast<std::uint32_t>(shared));
  CloseHandle(a);
  CloseHandle(b);
}

void SuspendedThreadReportsExitCode() {
  volatile DWORD ranAs = 0;
  unsigned id = 0;
  HANDLE thread = Start(&ReturnCode, const_cast<DWORD*>(&ranAs), CREATE_SUSPENDED, &id);
  DWORD code = 0;
  // A thread that has not ended reports 259 as its code, even while suspended.
  Line("running", GetExitCodeThread(thread, &code));
  Line("code", code);
  // Gives up the processor, so a thread that was wrongly ready would get its chance to run and be
  // noticed.
  Sleep(kSuspendedSleep);
  Line("ran while suspended", ranAs != 0);
  // Returns the earlier suspend count, 1. The thread is only this one's equal, so its end is
  // certain only after the wait below.
  Line("resume", ResumeThread(thread));
  Line("wait", WaitFor(thread));
  Line("ran as its id", ranAs == id && id != GetCurrentThreadId());
  Line("ended", GetExitCodeThread(thread, &code));
  Line("code", code);
  Line("resume again", ResumeThread(thread));
  Line("close", CloseHandle(thread));
  // The handle is stale, even once its table entry holds something new.
  HANDLE newcomer = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The new event may sit in the entry the thread had, so the old handle must be refused for
  // itself, not because the entry is empty. The expected answer is 0 with error 6.
  Line("stale exit code", GetExitCodeThread(thread, &code));
  Line("error", GetLastError());
  Line("stale wait", WaitForSingleObject(thread, 0));
  Line("close stale", CloseHandle(thread));
  CloseHandle(newcomer);
}

void ThreadSlotsComeBack() {
  // Ended and closed threads give their thread and stack slots back.
  volatile LONG counted = 0;
  // Stays at the number of rounds completed: 48 when no creation failed. If slots were not given
  // back, the pool would run out long before that.
  int round = 0;
  for (; round < kRounds; ++round) {
    HANDLE thread = Start(&Count, const_cast<LONG*>(&counted), 0, nullptr);
    if (thread == nullptr) break;
    WaitFor(thread);
    CloseHandle(thread);
  }
  Line("joined and closed", static_cast<std::uint32_t>(round));
  Line("counted", static_cast<std::uint32_t>(counted));

  // A handle closed before the end: the slot comes back at the end.
  counted = 0;
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE pair[] = {const_cast<LONG*>(&counted), done};
  for (round = 0; round < kRounds; ++round) {
    HANDLE thread = Start(&CountAndSignal, pair, 0, nullptr);
    if (thread == nullptr) break;
    CloseHandle(thread);
    // The automatic event is reset by each wait, so every round waits for its own thread's signal.
    WaitFor(done);
  }
  Line("closed early", static_cast<std::uint32_t>(round));
  CloseHandle(done);

  // The pool's size, and its refusal.
  HANDLE threads[kMostThreads];
  int started = 0;
  while (started < kMostThreads) {
    // Suspended threads cannot end and free a slot, so the count shows how many fit at once: 15
    // are expected.
    threads[started] = Start(&Count, const_cast<LONG*>(&counted), CREATE_SUSPENDED, nullptr);
    if (threads[started] == nullptr) break;
    ++started;
  }
  Line("suspended threads that fit", static_cast<std::uint32_t>(started));
  // Still the error of the failed creation, since Line only writes to a port in between.
  Line("error", GetLastError());
  // Each thread has to run to its end to give its slot back, which a suspended one cannot do.
  for (int i = 0; i < started; ++i) {
    ResumeThread(threads[i]);
    WaitFor(threads[i]);
    CloseHandle(threads[i]);
  }
  // Slots are free again here, so the refusal comes from the size alone: one byte more than a
  // stack slot.
  Line("larger than a slot", rtl::_beginthreadex(nullptr, kHugeStack, &Count, nullptr, 0, nullptr) != nullptr);
  Line("error", GetLastError());
}

void RaisedThreadKeepsLowerOneWaiting() {
  // The refused value leaves 0 and error 87.
  Line("unknown priority", SetThreadPriority(GetCurrentThread(), kUnknownPriority));
  Line("error", GetLastError());
  Line("raise", SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_RAISED));
  volatile LONG flag = 0;
  HANDLE lower = Start(&SetFlag, const_cast<LONG*>(&flag), 0, nullptr);
  const DWORD start = GetTickCount();
  // Busy on purpose: any wait would let the lower thread run. Thirty ticks give the timer many
  // chances to switch wrongly.
  while (GetTickCount() - start < kBusyTicks) {
  }
  Line("lower ran while raised one was busy", static_cast<std::uint32_t>(flag));
  // The first moment this thread blocks, and so the first at which the lower one can run and set
  // its flag.
  Line("wait lower", WaitFor(lower));
  Line("lower ran once raised one waited", static_cast<std::uint32_t>(flag));
  CloseHandle(lower);

  // Sleep(0) hands the processor to an equal that is ready.
  Line("back to normal", SetThreadPriority(GetCurrentThread(), 0));
  volatile LONG equalRan = 0;
  HANDLE equal = Start(&SetFlag, const_cast<LONG*>(&equalRan), 0, nullptr);
  Sleep(0);
  Line("equal ran at Sleep(0)", static_cast<std::uint32_t>(equalRan));
  WaitFor(equal);
  CloseHandle(equal);
}

// Never returns, so GuestStart prints no "end" and the idle thread is left to halt the processor.
void SleepForEver() {
  Print("sleeping for ever\n");
  Sleep(INFINITE);
}

}  // namespace guest
