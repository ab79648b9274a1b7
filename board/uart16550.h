// A 16550 UART on the board's I/O bus, kept in three parts:
//  - the register file (Read8/Write8 by offset), with one UpdateIrq() that
//    alone works out the pending cause and drives the interrupt line;
//  - the bus binding: a fixed configuration per port (base, 8259 line);
//  - the byte back-end (UartBackend): the other end of the serial line.
// Bytes cross the line at the programmed rate in board time, so a test at a
// large time scale sees the same behaviour as a run at scale 1.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "board/io_device.h"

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

// The other end of the line. Implementations pump received bytes into the
// UART from threads of their own and take the bytes it sends.
class UartBackend {
 public:
  virtual ~UartBackend() = default;

  // Begin delivering received bytes through uart.Receive(). Called once, by
  // Uart16550::Connect.
  virtual void Start(Uart16550& uart) = 0;
  // One byte whose stop bit has left the transmitter. Called on the UART's
  // transmitter thread; may block while the peer holds the line back (as a
  // full socket does), but must return promptly once Stop() has been called.
  virtual void Transmit(std::uint8_t byte) = 0;
  // End the pump: Transmit returns at once from now on and the pump's
  // threads are joined. Called once, by the UART, before it is destroyed.
  virtual void Stop() = 0;
};

class Uart16550 final : public IoDevice {
 public:
  using IrqLine = std::function<void(bool level)>;

  // What happens to a received byte that finds the receiver buffer still
  // full. Lossless suits host tools that write faster than a loader polls:
  // the line simply holds the byte back. Strict is the chip's own behaviour.
  enum class ReceiveMode : std::uint8_t {
    kLossless,  // the back-end waits until the byte before has been read
    kStrict,    // the byte lands anyway: overrun error, the unread byte is lost
  };

  // irq receives the level of the chip's interrupt output as gated by OUT2,
  // i.e. what reaches the 8259 on a PC; it is called only when that changes.
  Uart16550(const UartConfig& config, const Clock& clock, IrqLine irq);
  ~Uart16550() override;
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  // Attach the other end of the line and start its pump. At most once.
  void Connect(std::unique_ptr<UartBackend> backend);

  // --- Back-end side ---
  // Shift one byte in: returns once it is in the receiver buffer (after one
  // character time of board time, and in lossless mode after the byte before
  // it has been read), false when the UART is being torn down.
  bool Receive(std::uint8_t byte);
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

  // --- IoDevice ---
  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;

 private:
  // Helpers below run with lock_ held.
  void Reset();
  void UpdateIrq();
  void WriteThr(std::uint8_t value);
  void StartShifting(std::uint64_t startNanos);
  void TransmitterLoop();
  [[nodiscard]] std::uint64_t CharacterNanos() const;
  [[nodiscard]] std::uint64_t NowNanos() const;  // board time
  // Wait (releasing the lock) until board time reaches the deadline; false
  // when the UART is torn down first.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, std::uint64_t deadlineNanos);

  const UartConfig config_;
  const Clock& clock_;
  const IrqLine irq_;

  mutable std::mutex lock_;
  std::condition_variable changed_;  // register, line and teardown changes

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
  bool irqLevel_ = false;

  // Transmitter shift register.
  bool shifting_ = false;
  std::uint8_t tsr_ = 0;
  std::uint64_t shiftEndNanos_ = 0;
  // Receiver: end of the last byte on the incoming line.
  std::uint64_t rxLineFreeNanos_ = 0;
  ReceiveMode receiveMode_ = ReceiveMode::kLossless;

  // Back-end.
  std::unique_ptr<UartBackend> backend_;
  bool closing_ = false;
  std::thread transmitter_;
};

}  // namespace board
