#include "board/power.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "board/event_log.h"

namespace board {

namespace {

struct EndRow {
  PowerEnd end;
  int exitCode;
  const char* name;
};
// One row per way a power-on ends: its exit status and its event name.
constexpr EndRow kEnds[] = {
    {PowerEnd::kReset, kExitReset, "reset"},
    {PowerEnd::kHalted, kExitHalted, "halted"},
    {PowerEnd::kLoaderReturned, kExitLoaderReturned, "loader-returned"},
    {PowerEnd::kUnhandledFault, kExitUnhandledFault, "unhandled-fault"},
};

const EndRow& RowOf(PowerEnd end) {
  for (const EndRow& row : kEnds) {
    if (row.end == end) return row;
  }
  return kEnds[3];
}

// The signals that ask a program to end: the terminal's Ctrl-C, its
// hang-up, and kill's default.
constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};

volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t runningPowerOn = 0;  // pid of the power-on process, 0 for none

// Switching the board off: the power-on gets no chance to tidy up, as with
// a real power cut, and cannot linger whatever it is doing.
extern "C" void OnStopSignal(int number) {
  stopSignal = number;
  const pid_t child = runningPowerOn;
  if (child > 0) ::kill(child, SIGKILL);
}

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kStopSignals) sigaddset(&set, number);
  return set;
}

// The parent's handlers for as long as power cycles run.
class StopSignalHandlers {
 public:
  StopSignalHandlers() {
    stopSignal = 0;
    runningPowerOn = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &action, &saved_[i]);
  }
  ~StopSignalHandlers() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) sigaction(kStopSignals[i], &saved_[i], nullptr);
  }
  StopSignalHandlers(const StopSignalHandlers&) = delete;
  StopSignalHandlers& operator=(const StopSignalHandlers&) = delete;

 private:
  std::array<struct sigaction, kStopSignals.size()> saved_{};
};

// First thing in a power-on's process: the stop signals end it as they end
// any program, and the parent's death, however it comes, ends it too.
void TieToParent(pid_t parent, const sigset_t& stopSignals) {
  for (int number : kStopSignals) std::signal(number, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the line above took effect.
  if (::getppid() != parent) _exit(kExitHalted);
  sigprocmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

}  // namespace

int ExitCodeOf(PowerEnd end) { return RowOf(end).exitCode; }

const char* PowerEndName(PowerEnd end) { return RowOf(end).name; }

PowerEnd PowerEndOfStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    for (const EndRow& row : kEnds) {
      if (row.exitCode == WEXITSTATUS(waitStatus)) return row.end;
    }
  }
  return PowerEnd::kUnhandledFault;
}

void EndPowerOn(PowerEnd end, std::string_view cause) {
  EmitEvent(PowerEndName(end), {{"cause", cause}});
  _exit(ExitCodeOf(end));
}

bool PowerCyclesStopped() { return stopSignal != 0; }

PowerCycleResult RunPowerCycles(int maxPowerOns, const std::function<void(int powerOnIndex)>& powerOn,
                                const std::function<bool()>& betweenPowerOns) {
  PowerCycleResult result;
  const StopSignalHandlers handlers;
  const sigset_t stopSignals = StopSignalSet();
  const pid_t parent = ::getpid();
  while (result.powerOns < maxPowerOns && stopSignal == 0) {
    const int index = result.powerOns + 1;
    std::fflush(nullptr);  // nothing the parent buffered is written twice by the child
    // Held back until the child's pid is known, so a stop cannot miss it.
    sigset_t before;
    sigprocmask(SIG_BLOCK, &stopSignals, &before);
    const pid_t child = fork();
    if (child < 0) {
      sigprocmask(SIG_SETMASK, &before, nullptr);
      std::perror("board: fork");
      result.lastEnd = PowerEnd::kUnhandledFault;
      return result;
    }
    if (child == 0) {
      TieToParent(parent, stopSignals);
      powerOn(index);
      EndPowerOn(PowerEnd::kLoaderReturned, "main returned");
    }
    runningPowerOn = child;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int status = 0;
    pid_t waited = 0;
    do {
      waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    runningPowerOn = 0;
    result.powerOns = index;
    result.lastStatus = status;
    result.lastEnd = PowerEndOfStatus(status);
    if (result.lastEnd != PowerEnd::kReset) break;
    const bool another = result.powerOns < maxPowerOns && stopSignal == 0;
    if (another && betweenPowerOns && !betweenPowerOns()) break;
  }
  result.stopSignal = stopSignal;
  return result;
}

}  // namespace board
