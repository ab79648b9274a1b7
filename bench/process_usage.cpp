/*
 * Adds up the CPU time and context switches of a process and its descendants, read from /proc
 * thread by thread. A watch takes a first look when it is made, and its user calls Look()
 * repeatedly afterwards; the usage is the sum of each thread's last reading less its first.
 * Threads that end keep their last reading, so what they did up to then still counts. Processes
 * and threads may vanish during a look, so a failed read is an expected case.
 */
#include "bench/process_usage.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace bench {
namespace {

constexpr double kMicrosPerSecond = 1e6;
constexpr double kNanosPerSecond = 1e9;
constexpr char kVoluntary[] = "voluntary_ctxt_switches:";
constexpr char kInvoluntary[] = "nonvoluntary_ctxt_switches:";

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / kMicrosPerSecond;
}

// The entries of a /proc folder whose names start with a digit, as ids. A folder that is gone
// gives an empty list, and an error part way keeps the ids found so far.
std::vector<pid_t> Numbers(const std::string& folder) {
  std::vector<pid_t> numbers;
  // Without exceptions: a thread or process may end while its folder is read.
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename();
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) {
      numbers.push_back(static_cast<pid_t>(std::atoi(name.c_str())));
    }
  }
  return numbers;
}

// The process and every process below it, found through each thread's
// children list (a child belongs to the thread that forked it).
void CollectTree(pid_t pid, std::vector<pid_t>& tree) {
  tree.push_back(pid);
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const pid_t tid : Numbers(tasks)) {
    std::ifstream children(tasks + "/" + std::to_string(tid) + "/children");
    // A missing children file makes the first read fail, so the loop simply does not run.
    for (pid_t child = 0; children >> child;) CollectTree(child, tree);
  }
}

// A thread's counts so far; false when it is gone. The CPU time comes from
// schedstat, in nanoseconds: clock ticks are too coarse for an idle board.
bool ReadThread(const std::string& folder, Usage& usage) {
  std::ifstream schedstat(folder + "/schedstat");
  double nanos = 0;
  // Only the first number is read, the time spent on the CPU.
  if (!(schedstat >> nanos)) return false;
  usage.cpuSeconds = nanos / kNanosPerSecond;
  std::ifstream status(folder + "/status");
  bool voluntary = false;
  bool involuntary = false;
  for (std::string line; std::getline(status, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    // The whole word is compared, because the voluntary key is also the tail of the involuntary
    // one.
    if (key == kVoluntary) voluntary = static_cast<bool>(words >> usage.voluntary);
    if (key == kInvoluntary) involuntary = static_cast<bool>(words >> usage.involuntary);
  }
  // Both counts are needed: a thread that ends between the two files is reported as gone.
  return voluntary && involuntary;
}

}  // namespace

Usage operator-(const Usage& later, const Usage& earlier) {
  return {later.cpuSeconds - earlier.cpuSeconds, later.voluntary - earlier.voluntary,
          later.involuntary - earlier.involuntary};
}

Usage UsageOf(const rusage& usage) {
  return {Seconds(usage.ru_utime) + Seconds(usage.ru_stime), usage.ru_nvcsw, usage.ru_nivcsw};
}

// The first look sets the baseline: threads already there do not count as having come, and their
// usage starts at zero.
ThreadWatch::ThreadWatch(pid_t root) : root_(root) {
  Look();
  came_ = 0;
  for (auto& [tid, thread] : threads_) thread.first = thread.last;
}

void ThreadWatch::Look() {
  std::vector<pid_t> tree;
  CollectTree(root_, tree);
  std::set<pid_t> seen;
  bool rootSeen = false;
  for (const pid_t pid : tree) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const pid_t tid : Numbers(tasks)) {
      Usage now;
      // An unreadable thread is not marked as seen, so the loop below takes it for gone.
      if (!ReadThread(tasks + "/" + std::to_string(tid), now)) continue;
      rootSeen = rootSeen || pid == root_;
      seen.insert(tid);
      const auto [at, isNew] = threads_.try_emplace(tid);
      if (isNew) ++came_;
      at->second.last = now;
    }
  }
  for (auto& [tid, thread] : threads_) {
    // The gone flag makes each thread count once in went_, however many looks follow.
    if (thread.gone || seen.count(tid) != 0) continue;
    thread.gone = true;
    ++went_;
  }
  // The root is alive while at least one of its own threads can be read; living children alone do
  // not suffice.
  alive_ = rootSeen;
}

// Ended threads are included. Readings of 2.0 s first and 2.5 s last add 0.5 s, whether or not the
// thread still runs.
Usage ThreadWatch::Used() const {
  Usage used;
  for (const auto& [tid, thread] : threads_) {
    const Usage own = thread.last - thread.first;
    used.cpuSeconds += own.cpuSeconds;
    used.voluntary += own.voluntary;
    used.involuntary += own.involuntary;
  }
  return used;
}

}  // namespace bench
