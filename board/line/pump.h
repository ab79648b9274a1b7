// The byte pump of one power-on: moves bytes between a serial endpoint's
// descriptors (opened by the parent, inherited) and one UART, on the board's
// loop: it watches the descriptors there and offers what it reads to the
// UART, a block at a time as the UART has room (so a loader that stops
// reading soon holds the peer back, as a full line would). The bytes the
// UART sends in one round of the loop go to the peer in one write, without
// blocking; a peer that stops reading holds the UART's transmitter back
// until its descriptor is writable again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "board/event_loop.h"
#include "board/line/faults.h"
#include "board/line/setting.h"
#include "board/uart16550.h"

namespace board {

// Descriptors a pump works on; it closes none of them.
struct SerialLine {
  SerialKind kind = SerialKind::kNone;
  int lineFd = -1;    // connected stream, pty master or given descriptor; -1 none yet
  int listenFd = -1;  // a server's listening socket, -1 for none
  int logFd = -1;     // where sent bytes are appended, -1 for none
  bool strict = false;
  LineFaultSettings faults{};
};

class SerialPump final : public UartBackend {
 public:
  explicit SerialPump(const SerialLine& line);
  ~SerialPump() override;
  SerialPump(const SerialPump&) = delete;
  SerialPump& operator=(const SerialPump&) = delete;

  // --- UartBackend ---
  void Start(Uart16550& uart) override;
  Flow Transmit(std::uint8_t byte) override;
  void RoomToReceive() override;
  [[nodiscard]] bool Drained() const override;
  void Stop() override;

 private:
  struct Connection;

  // On the loop's thread, without the UART's lock:
  void OnLine(short revents);   // the connection's descriptor is ready
  void OnListen(short revents);  // a server's client may be waiting
  void Pull();                   // the pump's timer: read on, or look again
  void ReadBlock(Connection& connection);
  // Feed one block read from the line into the UART, after the line's faults.
  void Deliver(std::uint8_t* bytes, std::size_t count);
  void Disconnect();
  void Flush();             // the flush timer: sent bytes to the peer
  void FreeTransmitter();   // room for more sent bytes, or all gone
  bool HungUp(int fd) const;  // a pty nobody has open
  void SetCarrier(bool on);
  void UpdateWatch();          // the connection's watch follows the state below
  void PullAt(std::uint64_t boardNanos);

  // Board time since Start, for the line's dead spans.
  [[nodiscard]] std::uint64_t LineMicros() const;
  [[nodiscard]] std::shared_ptr<Connection> Current() const;

  const SerialLine line_;
  Uart16550* uart_ = nullptr;
  EventLoop* loop_ = nullptr;
  LineFaults faults_;
  std::uint64_t startMicros_ = 0;  // board time at Start
  std::atomic<bool> stopping_{false};
  EventLoop::Id timer_ = 0;
  EventLoop::Id flushTimer_ = 0;
  EventLoop::Id listenWatch_ = 0;
  int carrier_ = -1;  // last modem inputs given to the UART; -1 none yet (loop thread only)

  // Shared with Transmit and RoomToReceive, which run under the UART's lock.
  mutable std::mutex stateLock_;
  std::shared_ptr<Connection> connection_;  // null or dead: nobody at the other end
  EventLoop::Id lineWatch_ = 0;
  bool roomToReceive_ = true;  // the UART has landed every byte offered
  std::vector<std::uint8_t> output_;  // sent by the UART, not yet taken by the peer
  bool outputBlocked_ = false;  // the peer took no more; waiting to write again
  bool outputHeld_ = false;     // the UART's transmitter waits for room in output_ ...
  bool peerRefusedWhileHeld_ = false;  // ... and the peer refused bytes meanwhile
  bool hungUp_ = false;        // a pty with nobody at the far side
  std::uint64_t deadUntilNanos_ = 0;  // reading paused through a dead span of the line
};

}  // namespace board
