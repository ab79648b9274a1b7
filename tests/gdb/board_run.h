// mr417-board as a child of the test, its standard output and error kept in
// files of a folder the test owns. The child never outlives the test: the
// destructor switches the board off.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace gdbtest {

class BoardRun {
 public:
  BoardRun(const std::string& dir, const std::vector<std::string>& args);
  ~BoardRun();
  BoardRun(const BoardRun&) = delete;
  BoardRun& operator=(const BoardRun&) = delete;

  // The port of "--gdb tcp:127.0.0.1:0" as the board reports it on standard error.
  [[nodiscard]] std::optional<int> DebuggerPort() const;
  // The exit code, or nullopt when the bound ran out (the board is then switched off).
  [[nodiscard]] std::optional<int> Wait();
  [[nodiscard]] std::string Output() const;
  [[nodiscard]] std::string Errors() const;

 private:
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

// Shell-quoted, for a command line.
[[nodiscard]] std::string Quote(const std::string& text);

}  // namespace gdbtest
