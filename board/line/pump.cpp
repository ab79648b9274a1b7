#include "board/line/pump.h"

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
// hung-up master polls ready at once, so it cannot simply be watched.
constexpr std::uint64_t kHangupRecheckHostNanos = 100'000'000;
constexpr std::uint64_t kNanosPerMicro = 1000;
// One read from the peer, offered to the UART as one run.
constexpr std::size_t kBlockBytes = 256;
// Sent bytes the peer has not taken before the transmitter is held back:
// about a tenth of a second of the line at 115,200 baud.
constexpr std::size_t kOutputLimit = 1024;
// What the UART's modem inputs show while a peer is attached.
constexpr std::uint8_t kPeerPresent = uart::kMsrCts | uart::kMsrDsr | uart::kMsrDcd;

bool IsSocket(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// revents of fd for events, without waiting.
short PollNow(int fd, short events) {
  pollfd one{fd, events, 0};
  while (::poll(&one, 1, 0) < 0) {
    if (errno != EINTR) return POLLERR;
  }
  return one.revents;
}

}  // namespace

// One connection to the peer. Shared between the loop and Transmit so that a
// server's reconnect never closes a descriptor in use.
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
  const bool socket;  // send() without SIGPIPE or blocking; other descriptors are polled first
  std::atomic<bool> dead{false};
};

SerialPump::SerialPump(const SerialLine& line) : line_(line), faults_(line.faults) {
  if (line_.lineFd >= 0) connection_ = std::make_shared<Connection>(line_.lineFd, false);
}

SerialPump::~SerialPump() { Stop(); }

void SerialPump::Start(Uart16550& uart) {
  uart_ = &uart;
  loop_ = &uart.Loop();
  startMicros_ = uart.BoardClock().NowMicros();
  uart.SetReceiveMode(line_.strict ? Uart16550::ReceiveMode::kStrict : Uart16550::ReceiveMode::kLossless);
  const std::shared_ptr<Connection> connection = Current();
  SetCarrier(connection != nullptr && line_.kind != SerialKind::kPty);
  uart.LineIdle();
  timer_ = loop_->AddTimer([this] { Pull(); });
  flushTimer_ = loop_->AddTimer([this] { Flush(); });
  if (connection) {
    const EventLoop::Id watch = loop_->AddWatch(connection->fd, 0, [this](short revents) { OnLine(revents); });
    {
      std::lock_guard hold(stateLock_);
      lineWatch_ = watch;
    }
    PullAt(0);  // what the peer sent before the power-on is read at once
  }
  if (line_.listenFd >= 0) {
    // Asked for only once its id is kept: the handler reads it.
    listenWatch_ = loop_->AddWatch(line_.listenFd, 0, [this](short revents) { OnListen(revents); });
    if (!connection) loop_->SetEvents(listenWatch_, POLLIN);
  }
}

void SerialPump::Stop() {
  if (stopping_.exchange(true) || loop_ == nullptr) return;
  EventLoop::Id watch = 0;
  {
    std::lock_guard hold(stateLock_);
    watch = std::exchange(lineWatch_, 0);
  }
  for (const EventLoop::Id id : {timer_, flushTimer_, listenWatch_, watch}) {
    if (id != 0) loop_->Remove(id);
  }
}

UartBackend::Flow SerialPump::Transmit(std::uint8_t byte) {
  {
    // A peer that has not taken this much holds the transmitter back, as
    // flow control would.
    std::lock_guard hold(stateLock_);
    if (output_.size() >= kOutputLimit) {
      outputHeld_ = true;
      return Flow::kHeldBack;
    }
  }
  if (line_.logFd >= 0) {
    [[maybe_unused]] const ssize_t logged = ::write(line_.logFd, &byte, 1);
  }
  if (line_.faults.Any()) {
    // The byte has left the board's transmitter; the line may still spoil it.
    if (faults_.Dead(LineMicros())) return Flow::kTaken;
    if (faults_.Apply(LineFaults::Direction::kFromBoard, &byte, 1) == 0) return Flow::kTaken;
  }
  const std::shared_ptr<Connection> connection = Current();
  if (stopping_ || !connection || connection->dead) return Flow::kTaken;  // nobody listens: the byte is gone
  bool first = false;
  {
    std::lock_guard hold(stateLock_);
    first = output_.empty();
    output_.push_back(byte);
  }
  // The bytes of one round go to the peer in one write.
  if (first && flushTimer_ != 0) loop_->Arm(flushTimer_, 0);
  return Flow::kTaken;
}

bool SerialPump::Drained() const {
  std::lock_guard hold(stateLock_);
  return output_.empty();
}

// Writes what the UART sent, as far as the peer takes it without blocking.
void SerialPump::Flush() {
  const std::shared_ptr<Connection> connection = Current();
  const bool pty = line_.kind == SerialKind::kPty;
  bool gone = !connection || connection->dead;
  // A pty with no terminal attached takes bytes into a buffer that a later
  // opener would read as stale output; drop them as an unconnected wire would.
  if (!gone && pty && HungUp(connection->fd)) gone = true;
  bool blocked = false;
  {
    std::lock_guard hold(stateLock_);
    std::size_t sent = 0;
    while (!gone && sent < output_.size()) {
      if (!connection->socket && !(PollNow(connection->fd, POLLOUT) & POLLOUT)) {
        blocked = true;
        break;
      }
      const std::size_t left = output_.size() - sent;
      const ssize_t n = connection->socket
                            ? ::send(connection->fd, output_.data() + sent, left, MSG_NOSIGNAL | MSG_DONTWAIT)
                            : ::write(connection->fd, output_.data() + sent, left);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        blocked = true;
        break;
      } else {
        if (!pty) connection->dead = true;  // the peer went away
        gone = true;
      }
    }
    if (gone) sent = output_.size();  // nobody listens: the bytes are gone
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(sent));
    outputBlocked_ = blocked;
    // Only a peer that refused bytes holds the line back; a flush that came
    // late (a busy host) must not show on a line kept in board time.
    if (blocked && outputHeld_) peerRefusedWhileHeld_ = true;
  }
  UpdateWatch();
  if (connection && connection->dead) PullAt(0);  // the loop tells the UART
  // Room again, or everything out (the transmitter may now be empty).
  FreeTransmitter();
}

void SerialPump::FreeTransmitter() {
  bool peerRefused = false;
  {
    std::lock_guard hold(stateLock_);
    if (output_.size() >= kOutputLimit) return;
    outputHeld_ = false;
    peerRefused = std::exchange(peerRefusedWhileHeld_, false);
  }
  uart_->TransmitterFreed(peerRefused);
}

void SerialPump::RoomToReceive() {
  {
    std::lock_guard hold(stateLock_);
    roomToReceive_ = true;
  }
  // Whether the peer had more ready decides if it follows back to back.
  PullAt(0);
}

void SerialPump::PullAt(std::uint64_t boardNanos) {
  if (loop_ != nullptr && timer_ != 0) loop_->Arm(timer_, boardNanos);
}

void SerialPump::OnLine(short revents) {
  const std::shared_ptr<Connection> connection = Current();
  if (!connection) return;
  // Writable again, or never again: either way what waits goes on (a write
  // to a peer that is gone fails and ends the connection).
  if (revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) Flush();
  if (revents & (POLLIN | POLLHUP | POLLERR)) Pull();
}

void SerialPump::Pull() {
  const std::shared_ptr<Connection> connection = Current();
  if (stopping_ || !connection) return;
  if (connection->dead) {
    Disconnect();
    return;
  }
  const std::uint64_t now = loop_->NowNanos();
  bool room = false;
  {
    std::lock_guard hold(stateLock_);
    if (now < deadUntilNanos_) {
      loop_->Arm(timer_, deadUntilNanos_);
      return;
    }
    room = roomToReceive_;
  }
  if (line_.kind == SerialKind::kPty) {
    // A terminal may open and close the pty any number of times.
    const bool hungUp = HungUp(connection->fd);
    SetCarrier(!hungUp);
    {
      std::lock_guard hold(stateLock_);
      hungUp_ = hungUp;
    }
    if (hungUp) {
      uart_->LineIdle();
      Flush();  // what waits for the peer is dropped, as at a hang-up
      UpdateWatch();
      const auto recheck = static_cast<std::uint64_t>(static_cast<double>(kHangupRecheckHostNanos) *
                                                      uart_->BoardClock().Scale());
      loop_->Arm(timer_, now + recheck);
      return;
    }
  }
  if (!room) return;  // RoomToReceive pulls again
  const short revents = PollNow(connection->fd, POLLIN);
  if (revents & POLLIN) {
    ReadBlock(*connection);
  } else if ((revents & (POLLHUP | POLLERR | POLLNVAL)) && line_.kind != SerialKind::kPty) {
    Disconnect();
    return;
  } else {
    uart_->LineIdle();  // nothing was waiting: the next byte starts when it comes
  }
  UpdateWatch();
}

void SerialPump::ReadBlock(Connection& connection) {
  std::array<std::uint8_t, kBlockBytes> buffer{};
  const ssize_t n = ::read(connection.fd, buffer.data(), buffer.size());
  if (n > 0) {
    {
      std::lock_guard hold(stateLock_);
      roomToReceive_ = false;  // until the UART has landed this block
    }
    Deliver(buffer.data(), static_cast<std::size_t>(n));
    return;
  }
  // A pty's terminal that closed shows as a hang-up on the next look.
  if (line_.kind == SerialKind::kPty || (n < 0 && (errno == EAGAIN || errno == EINTR))) return;
  connection.dead = true;  // end of stream or an error: the peer is gone
  Disconnect();
}

void SerialPump::Deliver(std::uint8_t* bytes, std::size_t count) {
  if (line_.faults.Any() && faults_.Dead(LineMicros())) {
    // The host's bytes still take their time on its side of the cut.
    const std::uint64_t span = count * uart_->CharacterNanos();
    {
      std::lock_guard hold(stateLock_);
      deadUntilNanos_ = loop_->NowNanos() + span;
      roomToReceive_ = true;
    }
    uart_->LineIdle();
    PullAt(loop_->NowNanos() + span);
    return;
  }
  const std::size_t arriving =
      line_.faults.Any() ? faults_.Apply(LineFaults::Direction::kToBoard, bytes, count) : count;
  if (arriving == 0) {
    // Nothing will land, so nothing will ask for more.
    {
      std::lock_guard hold(stateLock_);
      roomToReceive_ = true;
    }
    PullAt(0);
    return;
  }
  (void)uart_->Offer(bytes, arriving);
}

void SerialPump::Disconnect() {
  std::shared_ptr<Connection> gone;
  EventLoop::Id watch = 0;
  {
    std::lock_guard hold(stateLock_);
    gone = std::move(connection_);
    watch = std::exchange(lineWatch_, 0);
    output_.clear();  // what waited for the peer now goes nowhere
    outputBlocked_ = false;
    outputHeld_ = false;
    roomToReceive_ = true;
  }
  if (gone) gone->dead = true;
  if (watch != 0) loop_->Remove(watch);
  SetCarrier(false);
  uart_->LineIdle();
  uart_->TransmitterFreed();
  if (listenWatch_ != 0) loop_->SetEvents(listenWatch_, POLLIN);
}

void SerialPump::OnListen(short /*revents*/) {
  const int fd = ::accept4(line_.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;  // EAGAIN, a client that gave up, or a transient error: keep listening
  auto connection = std::make_shared<Connection>(fd, true);
  const EventLoop::Id watch = loop_->AddWatch(fd, 0, [this](short revents) { OnLine(revents); });
  {
    std::lock_guard hold(stateLock_);
    connection_ = std::move(connection);
    lineWatch_ = watch;
    roomToReceive_ = true;
  }
  loop_->SetEvents(listenWatch_, 0);  // one client at a time
  SetCarrier(true);
  PullAt(0);
}

bool SerialPump::HungUp(int fd) const { return (PollNow(fd, POLLIN) & POLLHUP) != 0; }

void SerialPump::SetCarrier(bool on) {
  const int inputs = on ? kPeerPresent : 0;
  if (inputs == carrier_ || uart_ == nullptr) return;
  carrier_ = inputs;
  uart_->SetModemInputs(static_cast<std::uint8_t>(inputs));
}

void SerialPump::UpdateWatch() {
  short events = 0;
  EventLoop::Id watch = 0;
  {
    std::lock_guard hold(stateLock_);
    watch = lineWatch_;
    // A hung-up pty polls ready for ever: the timer looks at it instead.
    if (roomToReceive_ && !hungUp_ && deadUntilNanos_ <= loop_->NowNanos()) events |= POLLIN;
    if (outputBlocked_ && !hungUp_) events |= POLLOUT;
  }
  if (watch != 0) loop_->SetEvents(watch, events);
}

std::uint64_t SerialPump::LineMicros() const { return uart_->BoardClock().NowMicros() - startMicros_; }

std::shared_ptr<SerialPump::Connection> SerialPump::Current() const {
  std::lock_guard hold(stateLock_);
  return connection_;
}

}  // namespace board
