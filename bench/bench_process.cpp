/*
 * Starts child processes with fork and execv and ends them with signals and waitpid, next to small
 * helpers for CPU time, number text and scratch folders. The id that Spawn returns is meant for
 * End, which also reaps the child, so no zombie is left behind.
 */
#include "bench/bench_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace bench {
namespace {

// How long an ended child gets to go before it is killed, and how often we look.
constexpr auto kEndGrace = std::chrono::seconds(3);
constexpr auto kReapPoll = std::chrono::milliseconds(10);

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

pid_t Spawn(const std::vector<std::string>& args, const std::string& outputPath) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(outputPath.empty() ? "/dev/null" : outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // execv needs the null at the end of the array. It returns only on failure, and the child then
  // leaves with 127.
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

void End(pid_t pid) {
  // A failed Spawn gives -1, and kill with -1 would signal every process the caller may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  int status = 0;
  // 0 means the child is still running; its id, once reaped, ends the loop.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(kReapPoll);
  }
}

double ThreadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

std::string NumberText(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

TempFolder::TempFolder(const std::string& tag) {
  std::string pattern = "/tmp/mr417-" + tag + "-XXXXXX";
  // mkdtemp fills in the X's in place. On failure path_ stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace bench
