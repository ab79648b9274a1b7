// The board program as the benchmark runs it, given by path so that two
// builds of it can be measured side by side: a child process whose screen
// comes back through a pipe, watched for texts as it arrives, and whose cost
// is read from wait4() when it is switched off. That cost is the whole
// program's: the supervisor, every power-on it forked and every thread of
// each, the loader's own included.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/process_usage.h"
#include "bench/screen_watch.h"

namespace bench {

class BoardProcess {
 public:
  // program with args; keptFd, unless -1, stays open in the board (the end
  // of a line given as "fd:N"). Started() says whether it runs.
  BoardProcess(const std::string& program, const std::vector<std::string>& args, int keptFd,
               std::vector<std::string> watched);
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  [[nodiscard]] bool Started() const { return pid_ > 0; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  [[nodiscard]] const ScreenWatch& Screen() const { return *screen_; }

  // SIGTERM, as a stop signal reaches it from a terminal: the supervisor
  // kills the running power-on, reaps it and ends. Everything the program
  // used from its start; later calls return the same.
  Usage SwitchOff();
  // How it ended, once switched off: "" when by the stop signal.
  [[nodiscard]] const std::string& Ending() const { return ending_; }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<ScreenWatch> screen_;
  bool off_ = false;
  Usage used_;
  std::string ending_;
};

}  // namespace bench
