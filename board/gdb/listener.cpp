/*
 * Reserves a TCP address once and makes listening sockets for it on demand. The constructor splits
 * the text, resolves the host and keeps the first socket that binds; the address actually bound is
 * then recorded, and Listen binds a fresh socket to it on each call. A failed construction leaves
 * fd_ at -1, which makes Listen return -1 as well.
 */
#include "board/gdb/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace board::gdb {
namespace {

constexpr std::string_view kTcpPrefix = "tcp:";
constexpr int kBacklog = 1;  // one client at a time

}  // namespace

Listener::Listener(std::string_view address, std::string& error) {
  if (!address.starts_with(kTcpPrefix)) {
    error = "wants tcp:HOST:PORT";
    return;
  }
  const std::string_view hostPort = address.substr(kTcpPrefix.size());
  // The last colon separates the port: "[::1]:1234" splits into "[::1]", stripped to "::1" below,
  // and "1234". An empty host or port is refused.
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == hostPort.size()) {
    error = "wants tcp:HOST:PORT";
    return;
  }
  std::string host(hostPort.substr(0, colon));
  // An IPv6 address is written in brackets, so that its colons are not the port's.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port(hostPort.substr(colon + 1));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port must be numeric; no service name is looked up.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int code = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); code != 0) {
    error = host + ":" + port + ": " + gai_strerror(code);
    return;
  }
  // A name may resolve to several addresses, tried in order until one binds. A failed bind leaves
  // its message in error, which is cleared below if a later address succeeds.
  for (addrinfo* at = found; at != nullptr && fd_ < 0; at = at->ai_next) {
    const int fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, at->ai_addr, at->ai_addrlen) == 0) {
      fd_ = fd;
    } else {
      error = host + ":" + port + ": " + std::strerror(errno);
      close(fd);
    }
  }
  freeaddrinfo(found);
  if (fd_ < 0) return;
  error.clear();
  sockaddr_storage& bound = bound_;
  // getsockname reads this as the buffer's size and replaces it with the address's length, which
  // Listen passes to bind. For port 0, this call is what reveals the port that was picked.
  boundLength_ = sizeof bound_;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&bound_), &boundLength_);
  char text[INET6_ADDRSTRLEN] = {};
  in_port_t boundPort = 0;
  if (bound.ss_family == AF_INET6) {
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&bound);
    inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
    boundPort = six->sin6_port;
  } else {
    const auto* four = reinterpret_cast<const sockaddr_in*>(&bound);
    inet_ntop(AF_INET, &four->sin_addr, text, sizeof text);
    boundPort = four->sin_port;
  }
  // The port is held in network byte order until here.
  address_ = std::string(text) + ":" + std::to_string(ntohs(boundPort));
}

// The caller owns the returned descriptor; the object keeps no record of it.
int Listener::Listen() const {
  if (fd_ < 0) return -1;
  const int fd = socket(bound_.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Both sockets allow sharing the address, and the parent's never
  // listens: the bind succeeds, and the port stays ours between power-ons.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&bound_), boundLength_) != 0 || listen(fd, kBacklog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

Listener::~Listener() {
  // Gives up the reservation of the address.
  if (fd_ >= 0) close(fd_);
}

}  // namespace board::gdb
