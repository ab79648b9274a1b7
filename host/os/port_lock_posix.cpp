#include "host/os/port_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {
namespace {

// The PID a UUCP lock file names: ten characters of ASCII, then a line feed.
pid_t ReadLockPid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? "pid " + std::to_string(pid) : name + ", pid " + std::to_string(pid);
}

// A process other than this one with the device open, found through /proc.
pid_t FindOpener(const std::string& device) {
  char resolved[PATH_MAX];
  if (realpath(device.c_str(), resolved) == nullptr) return 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0 || pid == getpid()) continue;
    const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;  // not ours to look at
    while (dirent* fd = readdir(fds)) {
      char target[PATH_MAX];
      const std::string link = fdDir + "/" + fd->d_name;
      const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = '\0';
      if (resolved == std::string(target)) {
        found = pid;
        break;
      }
    }
    closedir(fds);
    if (found != 0) break;
  }
  closedir(proc);
  return found;
}

// Creates the lock file with this process's PID. Returns 1 when taken, 0 when
// a live process holds it, -1 when the directory cannot be written (the
// device locks still apply then).
int TakeLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
      char text[16];
      const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
      const bool written = write(fd, text, static_cast<std::size_t>(length)) == length;
      close(fd);
      return written ? 1 : -1;
    }
    if (errno != EEXIST) return -1;
    if (ProcessAlive(ReadLockPid(path))) return 0;
    unlink(path.c_str());  // stale: its owner is gone
  }
  return 0;
}

}  // namespace

std::string LockFilePath(const std::string& device, const std::string& lockDir) {
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return lockDir + "/LCK.." + name;
}

bool LockFileHeld(const std::string& device, const std::string& lockDir) {
  const pid_t owner = ReadLockPid(LockFilePath(device, lockDir));
  return ProcessAlive(owner) && owner != getpid();
}

std::string DescribeHolder(const std::string& device, const std::string& lockDir) {
  const pid_t owner = ReadLockPid(LockFilePath(device, lockDir));
  if (ProcessAlive(owner) && owner != getpid()) return ProcessName(owner);
  const pid_t opener = FindOpener(device);
  if (opener != 0) return ProcessName(opener);
  return "another program";
}

std::unique_ptr<PortLock> PortLock::Acquire(const std::string& device, int fd,
                                            const std::string& lockDir, std::string* error) {
  const std::string path = LockFilePath(device, lockDir);
  const auto busy = [&] {
    *error = device + " is in use by " + DescribeHolder(device, lockDir);
    return nullptr;
  };
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return busy();
  const int taken = TakeLockFile(path);
  if (taken == 0) return busy();
  // Later opens fail with EBUSY, even by programs that take neither lock.
  if (isatty(fd)) ioctl(fd, TIOCEXCL);
  return std::unique_ptr<PortLock>(new PortLock(taken == 1 ? path : std::string()));
}

PortLock::~PortLock() {
  if (!lockFile_.empty()) unlink(lockFile_.c_str());
}

}  // namespace host
