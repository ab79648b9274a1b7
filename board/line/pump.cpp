#include "board/line/pump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "board/clock.h"
#include "board/uart16550_regs.h"

namespace board {
namespace {

// How often a pty nobody has open is looked at again (host time): a
// hung-up master polls ready at once, so it cannot simply be waited on.
constexpr int kHangupRecheckMs = 50;
constexpr std::uint64_t kNanosPerMicro = 1000;
// What the UART's modem inputs show while a peer is attached.
constexpr std::uint8_t kPeerPresent = uart::kMsrCts | uart::kMsrDsr | uart::kMsrDcd;

bool IsSocket(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

// One connection to the peer. Shared between the reader and the transmitter
// so that a server's reconnect never closes a descriptor in use.
struct SerialPump::Connection {
  Connection(int descriptor, bool ownsDescriptor)
      : fd(descriptor), owned(ownsDescriptor), socket(IsSocket(descriptor)) {}
  ~Connection() {
    if (owned) ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const int fd;
  const bool owned;   // accepted by this pump; inherited ones stay open for the next power-on
  const bool socket;  // send() without SIGPIPE; pty and other descriptors use write()
  std::atomic<bool> dead{false};
};

SerialPump::SerialPump(const SerialLine& line) : line_(line), faults_(line.faults) {
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  if (line_.lineFd >= 0) connection_ = std::make_shared<Connection>(line_.lineFd, false);
}

SerialPump::~SerialPump() {
  Stop();
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void SerialPump::Start(Uart16550& uart) {
  uart_ = &uart;
  startMicros_ = uart.BoardClock().NowMicros();
  uart.SetReceiveMode(line_.strict ? Uart16550::ReceiveMode::kStrict : Uart16550::ReceiveMode::kLossless);
  SetCarrier(connection_ != nullptr && line_.kind != SerialKind::kPty);
  if (connection_ || line_.listenFd >= 0) reader_ = std::thread([this] { ReaderLoop(); });
}

void SerialPump::Stop() {
  if (stopping_.exchange(true)) return;
  if (stopPipe_[1] >= 0) {
    const char wake = 0;
    [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &wake, 1);
  }
  if (reader_.joinable()) reader_.join();
}

UartBackend::Flow SerialPump::Transmit(std::uint8_t byte) {
  if (line_.logFd >= 0) {
    [[maybe_unused]] const ssize_t logged = ::write(line_.logFd, &byte, 1);
  }
  if (line_.faults.Any()) {
    // The byte has left the board's transmitter; the line may still spoil it.
    if (faults_.Dead(LineMicros())) return Flow::kTaken;
    if (faults_.Apply(LineFaults::Direction::kFromBoard, &byte, 1) == 0) return Flow::kTaken;
  }
  const std::shared_ptr<Connection> connection = Current();
  if (!connection || connection->dead) return Flow::kTaken;  // nobody listens: the byte is gone
  const bool pty = line_.kind == SerialKind::kPty;
  Flow flow = Flow::kTaken;
  while (!stopping_) {
    short revents = 0;
    // A pty with no terminal attached takes bytes into a buffer that a later
    // opener would read as stale output; drop them as an unconnected wire would.
    if (pty && (!Poll(connection->fd, POLLOUT, 0, revents) || (revents & POLLHUP))) return flow;
    const ssize_t n = connection->socket ? ::send(connection->fd, &byte, 1, MSG_NOSIGNAL)
                                         : ::write(connection->fd, &byte, 1);
    if (n == 1) return flow;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // The peer is not reading: hold the transmitter back, as flow control would.
      flow = Flow::kHeldBack;
      if (!Poll(connection->fd, POLLOUT, kHangupRecheckMs, revents)) return flow;
      continue;
    }
    if (!pty) connection->dead = true;  // the peer went away; the reader sees it too
    return flow;
  }
  return flow;
}

void SerialPump::ReaderLoop() {
  const bool pty = line_.kind == SerialKind::kPty;
  std::array<std::uint8_t, 256> buffer{};
  while (!stopping_) {
    const std::shared_ptr<Connection> connection = Current();
    if (!connection || connection->dead) {
      SetCarrier(false);
      uart_->LineIdle();
      if (line_.listenFd < 0) return;  // an idle line until the power-on ends
      if (!AcceptClient()) return;
      continue;
    }
    short revents = 0;
    if (!PollInput(connection->fd, pty ? kHangupRecheckMs : -1, revents)) return;
    if (pty) {
      // A terminal may open and close the pty any number of times.
      const bool hungUp = (revents & POLLHUP) != 0;
      SetCarrier(!hungUp);
      if (hungUp) {
        uart_->LineIdle();
        if (!Poll(-1, 0, kHangupRecheckMs, revents)) return;
        continue;
      }
    }
    if (revents & POLLIN) {
      const ssize_t n = ::read(connection->fd, buffer.data(), buffer.size());
      if (n > 0) {
        if (!Deliver(buffer.data(), static_cast<std::size_t>(n))) return;
        continue;
      }
      // A pty's terminal that closed shows as a hang-up on the next poll.
      if (pty || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
      connection->dead = true;  // end of stream or an error: the peer is gone
    } else if (revents & (POLLHUP | POLLERR)) {
      connection->dead = true;
    }
  }
}

bool SerialPump::Deliver(std::uint8_t* bytes, std::size_t count) {
  if (!line_.faults.Any()) return uart_->Receive(bytes, count);
  if (faults_.Dead(LineMicros())) {
    // The host's bytes still take their time on its side of the cut.
    uart_->BoardClock().SleepMicros(count * uart_->CharacterNanos() / kNanosPerMicro);
    uart_->LineIdle();
    return !stopping_;
  }
  const std::size_t arriving = faults_.Apply(LineFaults::Direction::kToBoard, bytes, count);
  return arriving == 0 || uart_->Receive(bytes, arriving);
}

std::uint64_t SerialPump::LineMicros() const { return uart_->BoardClock().NowMicros() - startMicros_; }

bool SerialPump::PollInput(int fd, int timeoutMs, short& revents) {
  if (!Poll(fd, POLLIN, 0, revents)) return false;
  if (revents != 0) return true;
  uart_->LineIdle();
  return Poll(fd, POLLIN, timeoutMs, revents);
}

bool SerialPump::AcceptClient() {
  for (;;) {
    short revents = 0;
    if (!Poll(line_.listenFd, POLLIN, -1, revents)) return false;
    const int fd = ::accept4(line_.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      Replace(std::make_shared<Connection>(fd, true));
      SetCarrier(true);
      return true;
    }
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) return false;
  }
}

bool SerialPump::Poll(int fd, short events, int timeoutMs, short& revents) const {
  std::array<pollfd, 2> fds{{{stopPipe_[0], POLLIN, 0}, {fd, events, 0}}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  for (;;) {
    if (stopping_) return false;
    const int rc = ::poll(fds.data(), count, timeoutMs);
    if (rc < 0 && errno == EINTR) continue;
    if (stopping_ || fds[0].revents != 0) return false;
    revents = fds[1].revents;
    return true;
  }
}

void SerialPump::SetCarrier(bool on) {
  const int inputs = on ? kPeerPresent : 0;
  if (inputs == carrier_ || uart_ == nullptr) return;
  carrier_ = inputs;
  uart_->SetModemInputs(static_cast<std::uint8_t>(inputs));
}

std::shared_ptr<SerialPump::Connection> SerialPump::Current() const {
  std::lock_guard guard(connectionLock_);
  return connection_;
}

void SerialPump::Replace(std::shared_ptr<Connection> connection) {
  std::lock_guard guard(connectionLock_);
  connection_ = std::move(connection);
}

}  // namespace board
