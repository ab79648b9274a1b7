#include "host/os/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <thread>

#include "host/os/port_lock.h"

namespace host {
namespace {

constexpr const char* kUnixPrefix = "unix:";
constexpr const char* kTcpPrefix = "tcp:";
constexpr auto kBoardStopGrace = std::chrono::seconds(2);  // after kBoardStopSignal, before SIGKILL
constexpr auto kBoardPollInterval = std::chrono::milliseconds(10);  // without a pidfd
constexpr int kSpawnedLineBufferBytes = 8 * 1024;  // the kernel doubles it for its own bookkeeping
// The board's own handlers restore what they changed on this signal.
constexpr int kBoardStopSignal = SIGTERM;
constexpr int kBoardOrphaned = 125;  // the tool ended before the board started

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int ConnectUnix(const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    *error = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    *error = SystemError("cannot connect to " + path);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

int ConnectTcp(const std::string& target, std::string* error) {
  const auto colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == target.size()) {
    *error = "expected tcp:HOST:PORT, got tcp:" + target;
    return -1;
  }
  const std::string hostName = target.substr(0, colon);
  const std::string port = target.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(hostName.c_str(), port.c_str(), &hints, &found); rc != 0) {
    *error = "cannot resolve " + target + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd >= 0 && connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) *error = SystemError("cannot connect to " + target);
  freeaddrinfo(found);
  return fd;
}

// Child side of SpawnBoard; never returns.
[[noreturn]] void ExecBoard(const std::string& program, const std::vector<std::string>& args,
                            int boardFd, const std::string& screenPath, pid_t tool) {
  setpgid(0, 0);  // its own group: stopping it reaches every power-on it forks
  // A tool killed outright (SIGKILL) runs no teardown: the kernel then stops
  // the board. The tool may already be gone before this line ran.
  prctl(PR_SET_PDEATHSIG, kBoardStopSignal);
  if (getppid() != tool) _exit(kBoardOrphaned);
  const int input = open("/dev/null", O_RDONLY);
  if (input >= 0) dup2(input, STDIN_FILENO);  // the technician's keys are ours
  if (screenPath != "-") {
    const int screen = screenPath.empty() ? open("/dev/null", O_WRONLY)
                                          : open(screenPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (screen >= 0) {
      dup2(screen, STDOUT_FILENO);
      dup2(screen, STDERR_FILENO);
    }
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  words.push_back("--com1");
  words.push_back("fd:" + std::to_string(boardFd));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  execvp(program.c_str(), argv.data());
  std::fprintf(stderr, "mr417-host: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
  _exit(127);
}

// Puts a terminal device into raw mode at 115,200 baud, 8 data bits, no
// parity, one stop bit, no flow control. False with *error.
bool ConfigureSerial(int fd, std::string* error) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) {
    *error = SystemError("not a serial device");
    return false;
  }
  cfmakeraw(&settings);
  settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (cfsetispeed(&settings, B115200) != 0 || cfsetospeed(&settings, B115200) != 0 ||
      tcsetattr(fd, TCSANOW, &settings) != 0) {
    *error = SystemError("cannot set 115200 8N1");
    return false;
  }
  // No flush: a board that is already up may have greeted before the line
  // was opened, and that greeting is waiting in the input queue.
  return true;
}

}  // namespace

const char* const kDefaultLockDir = "/var/lock";
const char* const kLineHelp =
    "LINE is a serial device (/dev/ttyUSB0; set to 115200 8N1 and locked), a\n"
    "pseudo-terminal (/dev/pts/7), unix:PATH or tcp:HOST:PORT. With --spawn-board\n"
    "the tool starts the simulated board itself; arguments after -- go to it:\n"
    "  mr417-host --spawn-board -- --drive demo\n";
const char* const kExampleLine = "/dev/ttyUSB0";

std::string DefaultBoardProgram() {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length > 0) {
    self[length] = '\0';
    std::string folder(self);
    folder.erase(folder.rfind('/'));
    for (const std::string& candidate : {folder + "/../board/mr417-board", folder + "/mr417-board"}) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return "mr417-board";
}

std::unique_ptr<Line> Line::Open(const std::string& setting, const std::string& lockDir,
                                 std::string* error) {
  int fd = -1;
  if (setting.rfind(kUnixPrefix, 0) == 0) {
    fd = ConnectUnix(setting.substr(std::strlen(kUnixPrefix)), error);
  } else if (setting.rfind(kTcpPrefix, 0) == 0) {
    fd = ConnectTcp(setting.substr(std::strlen(kTcpPrefix)), error);
  } else {
    fd = open(setting.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      *error = errno == EBUSY ? setting + " is in use by " + DescribeHolder(setting, lockDir)
                              : SystemError("cannot open " + setting);
      return nullptr;
    }
    std::unique_ptr<PortLock> lock = PortLock::Acquire(setting, fd, lockDir, error);
    if (!lock || !ConfigureSerial(fd, error)) {
      close(fd);
      return nullptr;
    }
    std::unique_ptr<Line> line(new Line(fd, setting));
    line->lock_ = std::move(lock);
    return line;
  }
  if (fd < 0) return nullptr;
  if (!SetNonBlocking(fd)) {
    *error = SystemError("cannot use " + setting);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<Line>(new Line(fd, setting));
}

std::unique_ptr<Line> Line::SpawnBoard(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::string& screenPath, std::string* error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
    *error = SystemError("socketpair");
    return nullptr;
  }
  // Ours must not leak into the board; the board's end is inherited on purpose.
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  const pid_t tool = getpid();
  const pid_t child = fork();
  if (child < 0) {
    *error = SystemError("fork");
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  if (child == 0) {
    close(ends[0]);
    ExecBoard(program, args, ends[1], screenPath, tool);
  }
  setpgid(child, child);  // also here, so the group exists before either side runs on
  close(ends[1]);
  SetNonBlocking(ends[0]);
  // A serial port's driver holds a few kilobytes; a socket would hold a few
  // hundred. Held as small, what the tool has written is close to what the
  // board has taken, so a board that falls behind its line shows as slow,
  // not as lossy (the transfer's time-outs count from the write).
  const int buffer = kSpawnedLineBufferBytes;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  std::unique_ptr<Line> line(new Line(ends[0], "board " + program));
  line->board_ = child;
  line->boardGroup_ = child;
  return line;
}

bool Line::MayComeBack(const std::string& setting, std::string* why) {
  // A socket's peer that went away is a board that ended, not an adapter.
  if (setting.rfind(kUnixPrefix, 0) == 0 || setting.rfind(kTcpPrefix, 0) == 0) {
    *why = "only a serial device or pseudo-terminal can be waited for when it goes away";
    return false;
  }
  return true;
}

bool Line::DevicePresent(const std::string& setting) { return access(setting.c_str(), F_OK) == 0; }

Line::~Line() { EndBoard(std::chrono::milliseconds(0)); }

bool WriteAllFd(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written > 0) {
      data += written;
      length -= static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    return false;
  }
  return true;
}

bool Line::WaitForBoard(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The board's end makes its pidfd readable; where the kernel gives none,
  // the tool looks every kBoardPollInterval instead.
  const int endFd = static_cast<int>(syscall(SYS_pidfd_open, board_, 0));
  bool ended = false;
  for (;;) {
    const pid_t reaped = waitpid(board_, &boardStatus_, WNOHANG);
    if (reaped == board_ || (reaped < 0 && errno != EINTR)) {
      board_ = -1;
      ended = true;
      break;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    if (endFd >= 0) {
      const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd end{endFd, POLLIN, 0};
      poll(&end, 1, static_cast<int>(std::min<decltype(leftMs)>(leftMs, std::numeric_limits<int>::max())));
    } else {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kBoardPollInterval, left));
    }
  }
  if (endFd >= 0) close(endFd);
  return ended;
}

std::string Line::EndBoard(std::chrono::milliseconds ownEnd) {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (board_ >= 0) {
    // The group goes too: a board that ended by itself may leave a power-on behind.
    const bool ended = WaitForBoard(ownEnd);
    kill(-boardGroup_, kBoardStopSignal);
    if (!ended && !WaitForBoard(kBoardStopGrace)) {
      kill(-boardGroup_, SIGKILL);
      WaitForBoard(kBoardStopGrace);
    }
  }
  return BoardEnd();
}

std::string Line::BoardEnd() const {
  if (boardGroup_ < 0) return {};
  if (board_ >= 0 || boardStatus_ < 0) return "ended";
  if (WIFEXITED(boardStatus_)) return "exited with status " + std::to_string(WEXITSTATUS(boardStatus_));
  if (WIFSIGNALED(boardStatus_)) return "killed by signal " + std::to_string(WTERMSIG(boardStatus_));
  return "ended";
}

}  // namespace host
