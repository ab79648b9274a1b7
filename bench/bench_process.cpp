#include "bench/bench_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace bench {
namespace {

// How long an ended child gets to go before it is killed, and how often we look.
constexpr auto kEndGrace = std::chrono::seconds(3);
constexpr auto kReapPoll = std::chrono::milliseconds(10);
// utime and stime are fields 14 and 15 of /proc/PID/stat; counted after the
// command's closing parenthesis they are the 12th and 13th.
constexpr std::size_t kUtimeAfterCommand = 12;
constexpr std::size_t kParentAfterCommand = 1;  // ppid, field 4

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
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

void End(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kEndGrace;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(kReapPoll);
  }
}

namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis.
std::vector<std::string> StatFields(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream words(text.substr(close + 1));
  for (std::string word; words >> word;) fields.push_back(word);
  return fields;
}

double OwnCpuSeconds(const std::vector<std::string>& fields) {
  if (fields.size() <= kUtimeAfterCommand) return 0;
  const long long ticks = std::atoll(fields[kUtimeAfterCommand - 1].c_str()) + std::atoll(fields[kUtimeAfterCommand].c_str());
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

double ProcessCpuSeconds(pid_t pid) {
  // The process and every live process below it: the board runs each
  // power-on as a child process of its own.
  std::map<pid_t, std::pair<pid_t, double>> table;  // pid -> parent, own CPU
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const auto id = static_cast<pid_t>(std::atoi(name.c_str()));
    const std::vector<std::string> fields = StatFields(id);
    if (fields.size() <= kUtimeAfterCommand) continue;
    table[id] = {static_cast<pid_t>(std::atoi(fields[kParentAfterCommand].c_str())), OwnCpuSeconds(fields)};
  }
  if (table.find(pid) == table.end()) return -1;
  double total = 0;
  for (const auto& [id, row] : table) {
    for (pid_t up = id; up > 1;) {
      if (up == pid) {
        total += row.second;
        break;
      }
      const auto parent = table.find(up);
      if (parent == table.end()) break;
      up = parent->second.first;
    }
  }
  return total;
}

double ThreadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double SelfCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

TempFolder::TempFolder(const std::string& tag) {
  std::string pattern = "/tmp/mr417-" + tag + "-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace bench
