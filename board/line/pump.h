// The byte pump of one power-on: moves bytes between a serial endpoint's
// descriptors (opened by the parent, inherited) and one UART, on a reader
// thread of its own; transmitted bytes are written on the UART's transmitter
// thread, so a peer that stops reading holds the transmitter back as a full
// line would.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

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
  void Stop() override;

 private:
  struct Connection;

  void ReaderLoop();
  // Polls the line for input; before it waits, tells the UART that the
  // line is idle, so that only bytes that were waiting follow back to back.
  bool PollInput(int fd, int timeoutMs, short& revents);
  // Feed one block read from the line into the UART, after the line's
  // faults; false when it closes.
  bool Deliver(std::uint8_t* bytes, std::size_t count);
  // Board time since Start, for the line's dead spans.
  [[nodiscard]] std::uint64_t LineMicros() const;
  bool AcceptClient();
  // poll() on fd (or only the stop pipe when fd is -1); false once stopping.
  bool Poll(int fd, short events, int timeoutMs, short& revents) const;
  void SetCarrier(bool on);  // reader thread only
  [[nodiscard]] std::shared_ptr<Connection> Current() const;
  void Replace(std::shared_ptr<Connection> connection);

  const SerialLine line_;
  Uart16550* uart_ = nullptr;
  LineFaults faults_;
  std::uint64_t startMicros_ = 0;  // board time at Start
  int stopPipe_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  mutable std::mutex connectionLock_;
  std::shared_ptr<Connection> connection_;  // null or dead: nobody at the other end
  int carrier_ = -1;                        // last modem inputs given to the UART; -1 none yet
  std::thread reader_;
};

}  // namespace board
