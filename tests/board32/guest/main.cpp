// The guest's entry: the kernel starts, the scenario the test asked for
// runs as the first thread, and the processor stops with "end" in the
// transcript (cli; hlt ends the board's run).
#include <cstdint>

#include "ports/board32/cpu_ops.h"
#include "ports/board32/kernel_start.h"
#include "tests/board32/guest/report.h"
#include "tests/board32/guest/scenarios.h"
#include "tests/board32/guest_layout.h"

namespace {

using board32test::Scenario;

// Ties a scenario's number, as the host passes it, to the function that plays it.
struct Entry {
  Scenario scenario;
  void (*run)();
};
// Searched by value, not indexed, so rows need not follow the enum's order. A scenario without a
// row ends in "no such scenario".
constexpr Entry kScenarios[] = {
    {Scenario::kPreemption, &guest::EqualThreadsPreemptEachOther},
    {Scenario::kExitCode, &guest::SuspendedThreadReportsExitCode},
    {Scenario::kThreadSlots, &guest::ThreadSlotsComeBack},
    {Scenario::kPriority, &guest::RaisedThreadKeepsLowerOneWaiting},
    {Scenario::kTimeouts, &guest::WaitsAndSleepsLastTheirTicks},
    {Scenario::kEventWake, &guest::EventsWakeOneOrAll},
    {Scenario::kMutex, &guest::MutexIsRecursiveForItsOwnerOnly},
    {Scenario::kWaitAny, &guest::WaitAnyTakesLowestIndex},
    {Scenario::kLeaveInterrupt, &guest::LeaveInterruptSwitchesAtOutermostLevel},
    {Scenario::kTrapExit, &guest::TrapExitSwitchesWithoutBracket},
    {Scenario::kSlaveLine, &guest::SlaveLineReachesItsVector},
    {Scenario::kException, &guest::ExceptionReachesHookAndResumes},
    {Scenario::kIdle, &guest::SleepForEver},
    {Scenario::kFramework, &guest::LoaderFrameworkRunsOnTheKernel},
    {Scenario::kFaultGuard, &guest::FaultGuardAbandonsTheBody},
    {Scenario::kX86Operations, &guest::X86OperationsDoWhatTheyName},
    {Scenario::kEmptyTableReset, &guest::EmptyTableResets},
    {Scenario::kPolls, &guest::PollsPauseUntilSomethingHappens},
    {Scenario::kIdleTimer, &guest::IdleTimerSleepsUntilTheNextWaitEnds},
};

}  // namespace

// Declared apart from its definition to carry the attribute: no caller gets control back.
extern "C" [[noreturn]] void GuestStart(std::uint32_t scenario);

extern "C" void GuestStart(std::uint32_t scenario) {
  // Must come before any scenario runs, since they all use the kernel's services. The region's
  // 0x200000 bytes hold the threads' stacks.
  kernel::KernelStart({board32test::kStackRegionBase, board32test::kStackRegionSize});
  bool found = false;
  for (const Entry& entry : kScenarios) {
    // The loop goes on after a match, but each number has one row, so at most one scenario runs.
    if (static_cast<std::uint32_t>(entry.scenario) != scenario) continue;
    entry.run();
    found = true;
  }
  guest::Print(found ? "end\n" : "no such scenario\n");
  // The host waits for the processor to stop, so this has to follow the last line of the
  // transcript.
  kernel::HaltForever();
}
