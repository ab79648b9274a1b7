// A 16550 UART on the board's I/O bus, kept in three parts:
//  - the register file (Read8/Write8 by offset), with one UpdateIrq() that
//    alone works out the pending cause and drives the interrupt line;
//  - the bus binding: a fixed configuration per port (base, 8259 line);
//  - the byte back-end (UartBackend): the other end of the serial line.
// Bytes cross the line at the programmed rate in board time, so a test at a
// large time scale sees the same behaviour as a run at scale 1.
//
// Line timing is kept as a schedule, not read off when a thread gets to run:
// while the sender has the next byte ready, it starts where the byte before
// ended, however late the board's loop (or the loader's interrupt service,
// which runs on host threads too) gets to it. The board's processor is taken
// to serve an interrupt in no board time, so only the far end's pace and the
// programmed rate decide when bytes cross. When the loop does run late, the
// bytes it owes go at once until the schedule is met again.
//
// The model keeps no thread: one timer on the board's event loop moves the
// line on (a byte whose stop bit has passed leaves the transmitter or lands
// in the receiver buffer), and every register access catches up first, so a
// driver that polls sees the line as it is by now.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "board/event_loop.h"
#include "board/io_device.h"
#include "board/line/pacer.h"

namespace board {

class Clock;
class Uart16550;

// Fixed configuration of one port: which ports it answers and which 8259
// line it drives.
struct UartConfig {
  std::string_view name;
  std::uint16_t base;
  int irq;
};

// The PC's standard assignment, by port number (COM1 is index 0).
inline constexpr std::array<UartConfig, 2> kUartPorts{{
    {"COM1", 0x3F8, 4},
    {"COM2", 0x2F8, 3},
}};

// The other end of the line. Implementations offer received bytes to the
// UART (Offer, from the board's loop: they watch their descriptors there)
// and take the bytes it sends.
class UartBackend {
 public:
  // Whether the back-end took a sent byte, or holds the line back: the UART
  // keeps the byte and its transmitter waits until the back-end calls
  // TransmitterFreed().
  enum class Flow : std::uint8_t { kTaken, kHeldBack };

  virtual ~UartBackend() = default;

  // Begin offering received bytes. Called once, by Uart16550::Connect.
  virtual void Start(Uart16550& uart) = 0;
  // One byte whose stop bit has left the transmitter. Called with the UART's
  // lock held, on whichever thread moved the line on: must not block nor
  // call back into the UART.
  virtual Flow Transmit(std::uint8_t byte) = 0;
  // Every byte offered so far has landed in the receiver buffer: room for
  // more. Called with the UART's lock held, like Transmit.
  virtual void RoomToReceive() {}
  // Whether the peer has every byte taken so far (TEMT waits for it); a
  // back-end that keeps bytes calls TransmitterFreed() once it has none.
  [[nodiscard]] virtual bool Drained() const { return true; }
  // End the pump: nothing reaches the UART from now on. Called once, by the
  // UART, before it is destroyed.
  virtual void Stop() = 0;
};

class Uart16550 final : public IoDevice {
 public:
  using IrqLine = std::function<void(bool level)>;

  // What happens to a received byte that finds the receiver buffer still
  // full. Lossless suits host tools that write faster than a loader polls:
  // the byte waits until the one before has been read, and the bytes after
  // it keep their places on the line (they land at once if they are due).
  //
  // Strict is the chip's own behaviour, and what it promises is limited: an
  // overrun happens exactly when a byte stays unread for one character of
  // board time, but the loader's interrupt service runs on host threads, so
  // any host delay longer than a character time divided by the time scale
  // (at 115,200 baud and scale 5: 17 us) also loses a byte, and on a loaded
  // host transfers fail. Use it at low rates or small time scales to see
  // the loader meet overruns; transfers need the lossless default.
  enum class ReceiveMode : std::uint8_t {
    kLossless,  // the back-end waits until the byte before has been read
    kStrict,    // the byte lands anyway: overrun error, the unread byte is lost
  };

  // A run of bytes that crossed the line back to back, in board time.
  using LineRun = board::LineRun;

  // irq receives the level of the chip's interrupt output as gated by OUT2,
  // i.e. what reaches the 8259 on a PC; it is called only when that changes.
  // On a board the UART works on the board's loop; alone (in a test) it
  // keeps a loop of its own on the given clock.
  Uart16550(const UartConfig& config, EventLoop& loop, IrqLine irq);
  Uart16550(const UartConfig& config, const Clock& clock, IrqLine irq);
  ~Uart16550() override;
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  // Attach the other end of the line and start its pump. At most once.
  void Connect(std::unique_ptr<UartBackend> backend);

  // --- Back-end side ---
  // Shift bytes in, back to back: Offer returns at once (false when the UART
  // is being torn down); Receive also waits until the last is in the
  // receiver buffer. Each byte lands one character time after the byte
  // before it ended (the first after it was offered when the line was idle);
  // in lossless mode also not before the byte before it has been read. A
  // byte that is due lands on the next register access, so a driver that
  // runs late catches up at once.
  bool Offer(const std::uint8_t* bytes, std::size_t count);
  bool Receive(const std::uint8_t* bytes, std::size_t count);
  bool Receive(std::uint8_t byte) { return Receive(&byte, 1); }
  // Offered bytes that have not landed yet.
  [[nodiscard]] std::size_t IncomingCount() const;
  // The back-end takes bytes again after it held the transmitter back, or
  // the peer has taken every byte the back-end kept. peerHeldBack: the peer
  // itself refused bytes meanwhile (flow control: the line starts afresh);
  // otherwise the back-end only had not got round to them, which a line in
  // board time does not show.
  void TransmitterFreed(bool peerHeldBack = true);
  // The peer has nothing more to send for now: the next byte starts when it
  // is offered, not where the last one ended. A back-end calls this before
  // it waits for more input; the line starts idle.
  void LineIdle();
  void SetReceiveMode(ReceiveMode mode);
  // The modem inputs (kMsrCts | kMsrDsr | kMsrRi | kMsrDcd); changes set the
  // delta bits as the chip's input sampling would.
  void SetModemInputs(std::uint8_t inputs);

  // --- Queries ---
  [[nodiscard]] const UartConfig& Config() const { return config_; }
  [[nodiscard]] bool IrqLevel() const;        // as driven to the 8259
  [[nodiscard]] std::uint32_t Divisor() const;  // divisor latch; 0 reads as 65536
  // One character on the line at the current divisor and line control, in
  // board microseconds (start bit, data, parity, stop bits).
  [[nodiscard]] double CharacterMicros() const;
  [[nodiscard]] std::uint64_t CharacterNanos() const;
  // The latest run on each direction of the line (for tests of the pacing).
  [[nodiscard]] LineRun ReceiveRun() const;
  [[nodiscard]] LineRun TransmitRun() const;
  // The board's clock and loop, for back-ends that act in board time.
  [[nodiscard]] const Clock& BoardClock() const { return clock_; }
  [[nodiscard]] EventLoop& Loop() { return loop_; }

  // --- IoDevice ---
  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;

 private:
  // Helpers below run with lock_ held.
  void Reset();
  void UpdateIrq();
  void WriteThr(std::uint8_t value);
  void StartShifting(std::uint64_t startNanos);
  void Service();             // the loop's timer
  void CatchUp();             // all three, before a register access
  void AdvanceTransmitter();  // bytes whose stop bit has passed leave the line
  void HandOver();            // ... and go to the back-end
  void LandDueBytes();        // received bytes whose stop bit has passed land
  void Rearm();               // the timer, for the next thing the line does
  // A register access may start a byte, read one that another waited for,
  // or change the mode: the timer follows, whichever way the access ends.
  struct RearmOnReturn {
    explicit RearmOnReturn(Uart16550& uart) : uart_(uart) {}
    ~RearmOnReturn() { uart_.Rearm(); }
    RearmOnReturn(const RearmOnReturn&) = delete;
    RearmOnReturn& operator=(const RearmOnReturn&) = delete;
    Uart16550& uart_;
  };
  void RestartAfterHold();
  bool SetTxEmptyWhenDone();  // true when TEMT was set now
  [[nodiscard]] std::uint64_t CharacterNanosLocked() const;
  [[nodiscard]] std::uint64_t NowNanos() const;  // board time

  const UartConfig config_;
  std::unique_ptr<EventLoop> ownLoop_;  // only for a UART without a board
  EventLoop& loop_;
  const Clock& clock_;
  const IrqLine irq_;
  EventLoop::Id timer_ = 0;

  mutable std::mutex lock_;
  std::condition_variable landed_;  // for Receive(): bytes landed, or teardown
  std::uint64_t armedAt_ = EventLoop::kNever;

  // Register file.
  std::uint8_t rbr_ = 0;
  std::uint8_t thr_ = 0;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t lsr_ = 0;
  std::uint8_t msr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint16_t divisor_ = 0;
  std::uint8_t iir_ = 0;          // the cause UpdateIrq() chose
  bool thrEmptyPending_ = false;  // THRE interrupt latched until IIR read or THR write
  // A THR write that answers the transmitter interrupt (latched, or named by
  // the IIR read just before) counts from when that interrupt was raised.
  bool thrNamedByIir_ = false;
  std::uint64_t thrRaisedNanos_ = 0;
  bool irqLevel_ = false;

  // Transmitter shift register.
  bool shifting_ = false;
  std::uint8_t tsr_ = 0;
  LinePacer txLine_;  // its FreeAt(): stop bit of the byte shifting, or of the last one
  // Bytes that have left the line but that the back-end has not taken yet
  // (it holds the line back); the line goes on no further than this many
  // bytes ahead of it, so that a peer that stops taking bytes soon holds the
  // transmitter back.
  static constexpr std::size_t kSentBacklog = 64;
  std::deque<std::uint8_t> sent_;
  bool heldBack_ = false;  // waiting for TransmitterFreed()
  // Receiver: the incoming line's schedule.
  LinePacer rxLine_;
  struct Incoming {
    std::uint8_t byte;
    std::uint64_t endNanos;  // its stop bit, board time
  };
  std::deque<Incoming> incoming_;  // offered, not landed yet
  std::uint64_t offeredBytes_ = 0;  // since power-on, for Receive()
  std::uint64_t landedBytes_ = 0;
  ReceiveMode receiveMode_ = ReceiveMode::kLossless;

  // Back-end.
  std::unique_ptr<UartBackend> backend_;
  bool closing_ = false;
};

}  // namespace board
