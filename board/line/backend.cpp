#include "board/line/backend.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "board/line/pump.h"

namespace board {
namespace {

std::string SystemError(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A socket address for either family, filled by the two helpers below.
struct SocketAddress {
  int family = AF_UNSPEC;
  sockaddr_storage storage{};
  socklen_t length = 0;
};

bool UnixAddress(const std::string& path, SocketAddress& address, std::string& error) {
  sockaddr_un un{};
  if (path.size() >= sizeof(un.sun_path)) {
    error = "socket path too long: " + path;
    return false;
  }
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, path.c_str(), path.size() + 1);
  address.family = AF_UNIX;
  address.length = static_cast<socklen_t>(sizeof(un));
  std::memcpy(&address.storage, &un, sizeof(un));
  return true;
}

bool TcpAddress(const LineSetting& setting, SocketAddress& address, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = setting.server ? AI_PASSIVE : 0;  // empty host: any address / loopback
  addrinfo* found = nullptr;
  const std::string port = std::to_string(setting.port);
  const int rc = ::getaddrinfo(setting.host.empty() ? nullptr : setting.host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    error = "cannot resolve '" + setting.host + "': " + ::gai_strerror(rc);
    return false;
  }
  address.family = found->ai_family;
  address.length = found->ai_addrlen;
  std::memcpy(&address.storage, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  return true;
}

// How often a pty's master is looked at while nobody has opened the far
// side yet (host time): short next to a person starting a terminal, long
// enough to cost nothing while the board waits.
constexpr int kPtyOpenRecheckMs = 20;

// Whether someone has the pty's far side open. Once it has been opened and
// closed, the master reports a hang-up (POLLHUP) exactly while no one has it
// open; that is a level poll reports at once, not an event to block on, so
// waiting for an opener means looking again now and then.
bool FarSideOpen(int master) {
  pollfd state{master, POLLIN, 0};
  return ::poll(&state, 1, 0) >= 0 && !(state.revents & POLLHUP);
}

std::string Describe(const LineSetting& setting) {
  if (setting.kind == SerialKind::kUnix) return "unix:" + setting.path;
  return "tcp:" + setting.host + ":" + std::to_string(setting.port);
}

// Take away a stale socket file so that bind succeeds; anything else at the
// path is left alone and makes bind fail with a clear error.
void RemoveStaleSocket(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
}

// A client that finds the socket file must find it listening (a script
// waits for the file, then connects): the socket is bound under a private
// name and linked to its place only once it listens. The link also leaves
// anything else at the path alone, as bind would. A path too long for the
// private name is bound in place.
bool ListenOnUnixPath(int fd, const SocketAddress& address) {
  const std::string path = reinterpret_cast<const sockaddr_un&>(address.storage).sun_path;
  RemoveStaleSocket(path);
  SocketAddress privateAddress;
  std::string unused;
  const std::string privatePath = path + "." + std::to_string(::getpid()) + ".new";
  const auto* raw = reinterpret_cast<const sockaddr*>(&address.storage);
  if (!UnixAddress(privatePath, privateAddress, unused)) {
    return ::bind(fd, raw, address.length) == 0 && ::listen(fd, 1) == 0;
  }
  RemoveStaleSocket(privatePath);  // left by a killed board of the same process number
  const auto* privateRaw = reinterpret_cast<const sockaddr*>(&privateAddress.storage);
  if (::bind(fd, privateRaw, privateAddress.length) != 0) return false;
  const bool placed = ::listen(fd, 1) == 0 && ::link(privatePath.c_str(), path.c_str()) == 0;
  const int placeError = errno;
  ::unlink(privatePath.c_str());
  errno = placeError;
  return placed;
}

}  // namespace

SerialEndpoint::SerialEndpoint(LineSetting setting) : setting_(std::move(setting)), ownerPid_(::getpid()) {}

SerialEndpoint::~SerialEndpoint() {
  // Power-ons are children that inherited this object; only the parent that
  // made the link or socket file takes it away again.
  if (!removeOnClose_.empty() && ::getpid() == ownerPid_) ::unlink(removeOnClose_.c_str());
  if (lineFd_ >= 0 && lineFdOwned_) ::close(lineFd_);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (logFd_ >= 0) ::close(logFd_);
}

std::unique_ptr<SerialEndpoint> SerialEndpoint::Open(const LineSetting& setting, std::string_view label,
                                                     std::string& error) {
  std::unique_ptr<SerialEndpoint> endpoint(new SerialEndpoint(setting));
  bool opened = endpoint->OpenLog(error);
  if (opened) {
    switch (setting.kind) {
      case SerialKind::kNone:
        break;
      case SerialKind::kPty:
        opened = endpoint->OpenPty(label, error);
        break;
      case SerialKind::kUnix:
      case SerialKind::kTcp:
        opened = endpoint->OpenSocket(label, error);
        break;
      case SerialKind::kFd:
        opened = endpoint->OpenDescriptor(error);
        break;
    }
  }
  if (!opened) return nullptr;
  return endpoint;
}

std::unique_ptr<UartBackend> SerialEndpoint::NewBackend() const {
  return std::make_unique<SerialPump>(SerialLine{setting_.kind, lineFd_, listenFd_, logFd_, setting_.strict, setting_.faults});
}

bool SerialEndpoint::OpenLog(std::string& error) {
  if (setting_.logPath.empty()) return true;
  // Appending, so that every power-on adds to the one log.
  logFd_ = ::open(setting_.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (logFd_ < 0) error = SystemError("cannot open log " + setting_.logPath);
  return logFd_ >= 0;
}

bool SerialEndpoint::OpenPty(std::string_view label, std::string& error) {
  if (!MakePty(label, error)) return false;
  // As a server waits for its client: the first power-on's greeting would
  // otherwise go to nobody.
  return setting_.nowait || WaitForTerminal(label, [] { return false; });
}

void SerialEndpoint::Unplug() {
  if (!removeOnClose_.empty()) ::unlink(removeOnClose_.c_str());
  removeOnClose_.clear();
  if (lineFd_ >= 0) ::close(lineFd_);
  lineFd_ = -1;
  ptyPath_.clear();
}

bool SerialEndpoint::Replug(std::string_view label, const std::function<bool()>& stopped, std::string& error) {
  if (!MakePty(label, error)) return false;
  return setting_.nowait || WaitForTerminal(label, stopped);
}

bool SerialEndpoint::MakePty(std::string_view label, std::string& error) {
  lineFd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (lineFd_ < 0 || ::grantpt(lineFd_) != 0 || ::unlockpt(lineFd_) != 0) {
    error = SystemError("cannot create a pty");
    return false;
  }
  const char* name = ::ptsname(lineFd_);
  if (name == nullptr) {
    error = SystemError("cannot name the pty");
    return false;
  }
  ptyPath_ = name;
  // Raw bytes both ways: the line discipline must neither echo nor edit.
  termios mode{};
  ::tcgetattr(lineFd_, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(lineFd_, TCSANOW, &mode);
  // Open and close the far side once: from then on the master reports a
  // hang-up until someone opens it, which is how the pump tells an attached
  // terminal from none (bytes sent to nobody are dropped, not queued).
  const int far = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (far >= 0) ::close(far);
  if (!SetNonBlocking(lineFd_)) {
    error = SystemError("cannot set up the pty");
    return false;
  }
  if (!setting_.path.empty()) {
    struct stat info {};
    if (::lstat(setting_.path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) ::unlink(setting_.path.c_str());
    if (::symlink(name, setting_.path.c_str()) != 0) {
      error = SystemError("cannot link " + setting_.path + " to " + ptyPath_);
      return false;
    }
    removeOnClose_ = setting_.path;
    std::fprintf(stderr, "%.*s: pty %s (link %s)\n", static_cast<int>(label.size()), label.data(), name,
                 setting_.path.c_str());
  } else {
    std::fprintf(stderr, "%.*s: pty %s\n", static_cast<int>(label.size()), label.data(), name);
  }
  return true;
}

bool SerialEndpoint::WaitForTerminal(std::string_view label, const std::function<bool()>& stopped) {
  std::fprintf(stderr, "%.*s: waiting for a terminal to open %s\n", static_cast<int>(label.size()), label.data(),
               setting_.path.empty() ? ptyPath_.c_str() : setting_.path.c_str());
  while (!FarSideOpen(lineFd_)) {
    if (stopped()) return false;
    ::poll(nullptr, 0, kPtyOpenRecheckMs);
  }
  return true;
}

bool SerialEndpoint::OpenSocket(std::string_view label, std::string& error) {
  SocketAddress address;
  const bool resolved = setting_.kind == SerialKind::kUnix ? UnixAddress(setting_.path, address, error)
                                                        : TcpAddress(setting_, address, error);
  if (!resolved) return false;
  const int fd = ::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = SystemError("cannot create a socket");
    return false;
  }
  const auto* raw = reinterpret_cast<const sockaddr*>(&address.storage);
  if (!setting_.server) {
    lineFd_ = fd;
    if (::connect(fd, raw, address.length) != 0 || !SetNonBlocking(fd)) {
      error = SystemError("cannot connect to " + Describe(setting_));
      return false;
    }
    return true;
  }

  listenFd_ = fd;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  const bool listening = setting_.kind == SerialKind::kUnix
                             ? ListenOnUnixPath(fd, address)
                             : ::bind(fd, raw, address.length) == 0 && ::listen(fd, 1) == 0;
  if (!listening || !SetNonBlocking(fd)) {
    error = SystemError("cannot listen on " + Describe(setting_));
    return false;
  }
  if (setting_.kind == SerialKind::kUnix) removeOnClose_ = setting_.path;
  if (setting_.nowait) return true;  // a power-on accepts its client when it comes

  std::fprintf(stderr, "%.*s: waiting for a connection on %s\n", static_cast<int>(label.size()), label.data(),
               Describe(setting_).c_str());
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) break;
    lineFd_ = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (lineFd_ >= 0) return true;
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) break;
  }
  error = SystemError("cannot accept on " + Describe(setting_));
  return false;
}

bool SerialEndpoint::OpenDescriptor(std::string& error) {
  lineFdOwned_ = false;
  if (::fcntl(setting_.fd, F_GETFD) < 0) {
    error = SystemError("descriptor " + std::to_string(setting_.fd) + " is not open");
    return false;
  }
  lineFd_ = setting_.fd;
  if (!SetNonBlocking(lineFd_)) {
    error = SystemError("cannot use descriptor " + std::to_string(setting_.fd));
    return false;
  }
  return true;
}

}  // namespace board
