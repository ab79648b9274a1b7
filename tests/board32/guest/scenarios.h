// The guest's scenarios, each run on a freshly started kernel as its first
// thread; each writes what it saw to the transcript. Every ordering a
// scenario prints follows from priorities and wake-ups alone, never from
// how fast the board's processor runs against its clock.
#pragma once

namespace guest {

void EqualThreadsPreemptEachOther();
void SuspendedThreadReportsExitCode();
void ThreadSlotsComeBack();
void RaisedThreadKeepsLowerOneWaiting();
void WaitsAndSleepsLastTheirTicks();
void EventsWakeOneOrAll();
void MutexIsRecursiveForItsOwnerOnly();
void WaitAnyTakesLowestIndex();
void LeaveInterruptSwitchesAtOutermostLevel();
void TrapExitSwitchesWithoutBracket();
void SlaveLineReachesItsVector();
void ExceptionReachesHookAndResumes();
void SleepForEver();
void LoaderFrameworkRunsOnTheKernel();
void FaultGuardAbandonsTheBody();
void X86OperationsDoWhatTheyName();  // ends the run itself, from an image's stack
void EmptyTableResets();
void PollsPauseUntilSomethingHappens();  // the test rings the doorbell
void IdleTimerSleepsUntilTheNextWaitEnds();

// Helpers the scenarios share: a thread at the raised priority that has run
// up to its first wait by the time this returns (it preempts the caller).
void* StartRaised(unsigned (*routine)(void*), void* argument);
unsigned WaitFor(void* handle);  // WaitForSingleObject(handle, INFINITE)

}  // namespace guest
