#include "bench/board_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace bench {
namespace {

// A board ends within moments of its stop signal; one that does not is
// killed, and its power-on's cost is then lost (the kernel ends it unreaped).
constexpr auto kEndGrace = std::chrono::seconds(10);
constexpr auto kReapPoll = std::chrono::milliseconds(5);
constexpr int kExecFailed = 127;

std::string DescribeStatus(int status) {
  if (WIFSIGNALED(status)) {
    if (WTERMSIG(status) == SIGTERM) return "";
    // Ours, after the grace: what its power-on used was never reaped, so never counted.
    if (WTERMSIG(status) == SIGKILL) return "did not end on SIGTERM and was killed (its cost is incomplete)";
    return std::string("ended by signal ") + strsignal(WTERMSIG(status));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kExecFailed) return "could not be started";
  return "ended by itself with exit code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

BoardProcess::BoardProcess(const std::string& program, const std::vector<std::string>& args, int keptFd,
                           std::vector<std::string> watched) {
  int screen[2] = {-1, -1};
  if (::pipe2(screen, O_CLOEXEC) != 0) return;
  // Everything the child needs is made before fork: the benchmark has threads.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // A benchmark that dies leaves no board running.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(kExecFailed);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(screen[1], STDOUT_FILENO);
    ::dup2(screen[1], STDERR_FILENO);
    if (keptFd >= 0) ::fcntl(keptFd, F_SETFD, 0);
    ::execv(argv[0], argv.data());
    ::_exit(kExecFailed);
  }
  ::close(nothing);
  ::close(screen[1]);
  if (pid_ < 0) {
    ::close(screen[0]);
    return;
  }
  screen_ = std::make_unique<ScreenWatch>(screen[0], std::move(watched));
}

BoardProcess::~BoardProcess() { SwitchOff(); }

Usage BoardProcess::SwitchOff() {
  if (off_ || pid_ <= 0) return used_;
  off_ = true;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  int status = 0;
  rusage usage{};
  while (::wait4(pid_, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::wait4(pid_, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(kReapPoll);
  }
  used_ = UsageOf(usage);
  ending_ = DescribeStatus(status);
  screen_->WaitForEnd();
  return used_;
}

}  // namespace bench
