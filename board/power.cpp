#include "board/power.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

PowerCycleResult RunPowerCycles(int maxPowerOns, const std::function<void(int powerOnIndex)>& powerOn) {
  PowerCycleResult result;
  while (result.powerOns < maxPowerOns) {
    const int index = result.powerOns + 1;
    std::fflush(nullptr);  // nothing the parent buffered is written twice by the child
    const pid_t child = fork();
    if (child < 0) {
      std::perror("board: fork");
      result.lastEnd = PowerEnd::kUnhandledFault;
      return result;
    }
    if (child == 0) {
      powerOn(index);
      EndPowerOn(PowerEnd::kLoaderReturned, "main returned");
    }
    int status = 0;
    pid_t waited = 0;
    do {
      waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    result.powerOns = index;
    result.lastStatus = status;
    result.lastEnd = PowerEndOfStatus(status);
    if (result.lastEnd != PowerEnd::kReset) break;
  }
  return result;
}

}  // namespace board
