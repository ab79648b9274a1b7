#include "tests/gdb/board_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "tests/cpu/toolchain.h"

extern char** environ;

namespace gdbtest {
namespace {

// Ways out of a hang only; no verdict rests on them.
constexpr auto kPortBound = std::chrono::seconds(60);
constexpr auto kExitBound = std::chrono::seconds(180);
constexpr auto kPollPause = std::chrono::milliseconds(20);

}  // namespace

BoardRun::BoardRun(const std::string& dir, const std::vector<std::string>& args)
    : out_(dir + "/board.out"), err_(dir + "/board.err") {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&files);
}

BoardRun::~BoardRun() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);  // the board switches itself off, power-on included
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::optional<int> BoardRun::DebuggerPort() const {
  const std::regex reported("gdb: 127\\.0\\.0\\.1:([0-9]+)");
  const auto give_up = std::chrono::steady_clock::now() + kPortBound;
  while (pid_ > 0 && std::chrono::steady_clock::now() < give_up) {
    std::smatch match;
    const std::string errors = Errors();
    if (std::regex_search(errors, match, reported)) return std::stoi(match[1]);
    std::this_thread::sleep_for(kPollPause);
  }
  return std::nullopt;
}

std::optional<int> BoardRun::Wait() {
  const auto give_up = std::chrono::steady_clock::now() + kExitBound;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > give_up) return std::nullopt;  // the destructor ends it
    std::this_thread::sleep_for(kPollPause);
  }
  return std::nullopt;
}

std::string BoardRun::Output() const { return cputest::ReadText(out_); }
std::string BoardRun::Errors() const { return cputest::ReadText(err_); }

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

}  // namespace gdbtest
