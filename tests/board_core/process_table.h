// The host's process table as /proc shows it, for tests that check that no
// process of the board outlives the program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <vector>

namespace board_test {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';  // 'Z': ended, waiting to be reaped
};

// Every process that has not ended (zombies left out).
[[nodiscard]] std::vector<ProcessEntry> LiveProcesses();
[[nodiscard]] bool IsAlive(pid_t pid);
// Reaps pid if it became this process's child (a subreaper's orphan) and
// waits until it is gone; false if it is still alive after limit (host time).
[[nodiscard]] bool WaitGone(pid_t pid, std::chrono::seconds limit);

}  // namespace board_test
