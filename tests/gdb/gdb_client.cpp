/*
 * Speaks the client's side of the debugger's packet protocol over one loopback TCP socket. Bytes
 * received gather in pending_, which ReceiveByte and Receive consume from the front, so what one
 * call leaves over serves the next. While acks are on, Send takes one byte before it returns, so
 * sends and receives must follow the order of the exchange. A failed send is not reported; it
 * shows as a missing reply.
 */
#include "tests/gdb/gdb_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "board/gdb/framing.h"

namespace gdbtest {
namespace {

// A way out of a hang only: the engine's first flush of its translations
// (after a single step) takes seconds on a busy machine.
constexpr int kReplyBoundMs = 120000;
// 300 attempts with a 50 ms pause after each give the server about 15 s to start listening.
constexpr int kConnectAttempts = 300;
constexpr auto kConnectPause = std::chrono::milliseconds(50);

}  // namespace

ProtocolClient::~ProtocolClient() { Close(); }

bool ProtocolClient::Connect(int port) {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fd_ = fd;
      return true;
    }
    // POSIX leaves a socket's state unspecified after a failed connect, so each attempt opens a
    // new one.
    close(fd);
    std::this_thread::sleep_for(kConnectPause);
  }
  return false;
}

void ProtocolClient::Close() {
  if (fd_ >= 0) close(fd_);
  // With -1 a second Close does nothing, so the destructor can follow an explicit Close.
  fd_ = -1;
}

void ProtocolClient::SendRaw(std::string_view bytes) {
  // Without MSG_NOSIGNAL, sending to a connection the server has closed would raise SIGPIPE and
  // end the whole test program.
  if (fd_ >= 0) (void)!send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

bool ProtocolClient::Fill() {
  pollfd entry{fd_, POLLIN, 0};
  if (fd_ < 0 || poll(&entry, 1, kReplyBoundMs) <= 0) return false;
  char chunk[4096];
  const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
  if (got <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

void ProtocolClient::Send(std::string_view payload) {
  SendRaw(board::gdb::FramePacket(payload));
  if (acks_) (void)ReceiveByte();
}

std::optional<char> ProtocolClient::ReceiveByte() {
  if (pending_.empty() && !Fill()) return std::nullopt;
  const char byte = pending_.front();
  pending_.erase(0, 1);
  return byte;
}

std::optional<std::string> ProtocolClient::Receive() {
  board::gdb::PacketReader reader;
  for (;;) {
    if (pending_.empty() && !Fill()) return std::nullopt;
    const char byte = pending_.front();
    pending_.erase(0, 1);
    // Other events, a bad packet among them, are passed over and reading goes on. Bytes after the
    // packet stay in pending_.
    if (reader.Feed(byte) == board::gdb::PacketReader::Event::kPacket) {
      if (acks_) SendRaw("+");
      return reader.Payload();
    }
  }
}

std::optional<std::string> ProtocolClient::Request(std::string_view payload) {
  Send(payload);
  return Receive();
}

bool ProtocolClient::ClosedByServer() {
  for (;;) {
    pollfd entry{fd_, POLLIN, 0};
    if (fd_ < 0 || poll(&entry, 1, kReplyBoundMs) <= 0) return false;
    char chunk[4096];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    // A reset: our last acknowledgement reached a socket already closed.
    if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
    if (got < 0) return false;
    // Late data is kept for Receive; the bound starts afresh with each wait.
    pending_.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace gdbtest
