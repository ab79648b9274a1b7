// Processor faults on loader threads. A fault is a host signal (a bad
// pointer: SIGSEGV or SIGBUS; SIGFPE; SIGILL) or the divide error that
// DivideInstruction raises itself. It goes to the innermost guard of the
// faulting thread; with an empty descriptor table the processor shuts down
// and the board resets; with no guard the power-on ends as an unhandled fault.
#include <signal.h>

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <mutex>

#include "board/power.h"
#include "board/processor.h"
#include "platform/board_link.h"
#include "platform/fault.h"
#include "platform/fault_internal.h"
#include "platform/x86.h"

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer keeps fault signals for itself unless told to let the
// program's own handlers in; the platform needs them to turn faults into
// processor exceptions. Weak, so a program can still set its own options.
extern "C" __attribute__((weak, used, visibility("default"))) const char* __asan_default_options() {
  return "allow_user_segv_handler=1";
}
#endif

namespace platform_internal {

namespace {

struct Guard {
  sigjmp_buf jump;
  Guard* outer;
};
thread_local Guard* innermost = nullptr;

// Room for the handler and the sanitizers' own frames on a thread whose
// stack is exhausted.
constexpr std::size_t kAltStackBytes = 128 * 1024;

struct AltStack {
  void* memory = nullptr;
  ~AltStack() {
    if (memory == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local AltStack altStack;

struct FaultSignal {
  int number;
  const char* cause;
};
// Which processor exception each host signal stands for.
constexpr FaultSignal kFaultSignals[] = {
    {SIGSEGV, "page fault"},
    {SIGBUS, "general protection fault"},
    {SIGFPE, "divide error"},
    {SIGILL, "invalid opcode"},
};

void OnFaultSignal(int number, siginfo_t*, void*) {
  for (const FaultSignal& fault : kFaultSignals) {
    if (fault.number == number) RaiseProcessorFault(fault.cause);
  }
  RaiseProcessorFault("processor fault");
}

}  // namespace

void InstallFaultHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Built now: the fault path may need it, and a signal handler must not allocate.
    StandaloneProcessor();
    struct sigaction action{};
    action.sa_sigaction = OnFaultSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const FaultSignal& fault : kFaultSignals) sigaction(fault.number, &action, nullptr);
  });
}

void PrepareThreadForFaults() {
  if (altStack.memory != nullptr) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // one is set
  stack_t fresh{};
  fresh.ss_sp = std::malloc(kAltStackBytes);
  if (fresh.ss_sp == nullptr) return;
  fresh.ss_size = kAltStackBytes;
  if (sigaltstack(&fresh, nullptr) != 0) {
    std::free(fresh.ss_sp);
    return;
  }
  altStack.memory = fresh.ss_sp;
}

void RaiseProcessorFault(const char* cause) {
  // No gate to deliver the exception through: double fault, triple fault,
  // shutdown; the board's reset logic restarts it.
  if (ActiveProcessor().DescriptorTableEmpty()) board::EndPowerOn(board::PowerEnd::kReset, "triple fault");
  if (Guard* guard = innermost) {
    innermost = guard->outer;
    siglongjmp(guard->jump, 1);
  }
  board::EndPowerOn(board::PowerEnd::kUnhandledFault, cause);
}

}  // namespace platform_internal

int RunFaultGuarded(void (*body)(void* argument), void* argument) {
  using namespace platform_internal;
  InstallFaultHandlers();
  PrepareThreadForFaults();
  Guard guard;
  guard.outer = innermost;
  if (sigsetjmp(guard.jump, 1) != 0) return 1;  // the fault already unlinked this guard
  innermost = &guard;
  body(argument);
  innermost = guard.outer;
  return 0;
}

int DivideInstruction(int dividend, int divisor) {
  // The processor faults on both: a zero divisor and a quotient too large for
  // the register (the most negative number divided by -1).
  if (divisor == 0 || (dividend == INT_MIN && divisor == -1)) {
    platform_internal::RaiseProcessorFault("divide error");
  }
  return dividend / divisor;
}
