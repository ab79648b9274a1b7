/*
 * Reads process state from /proc for tests that watch processes end. One parser turns a stat line
 * into an entry; the listing and the single-pid check both build on it and count a zombie as
 * ended. The wait polls that check, reaping before each look.
 */
#include "tests/board_core/process_table.h"

#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace board_test {
namespace {

constexpr auto kRecheck = std::chrono::milliseconds(10);

// /proc/PID/stat: "pid (comm) state ppid pgrp ...", comm may hold spaces
// and parentheses, so the fields are read after its last ')'.
bool ReadEntry(pid_t pid, ProcessEntry& entry) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  entry.pid = pid;
  return static_cast<bool>(fields >> entry.state >> entry.parent >> entry.group);
}

}  // namespace

std::vector<ProcessEntry> LiveProcesses() {
  std::vector<ProcessEntry> live;
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = item.path().filename().string();
    // Process directories are named by pid; entries such as "self" or "meminfo" would make
    // std::stol throw.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    ProcessEntry entry;
    // A process may end between the listing and this read; its stat file is then gone and it is
    // left out.
    if (ReadEntry(static_cast<pid_t>(std::stol(name)), entry) && entry.state != 'Z') live.push_back(entry);
  }
  return live;
}

bool IsAlive(pid_t pid) {
  ProcessEntry entry;
  return ReadEntry(pid, entry) && entry.state != 'Z';
}

bool WaitGone(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    (void)::waitpid(pid, nullptr, WNOHANG);
    // Looked at before the deadline, so even a zero limit gets one check.
    if (!IsAlive(pid)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kRecheck);
  }
}

}  // namespace board_test
