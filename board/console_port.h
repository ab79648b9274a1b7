// The console port: the device through which code on the board's own
// processor reaches the board's screen and keyboard. Register map:
// board/console_port_regs.h; the protocol: board/console_port.md.
//
// Three seams, kept apart: the register file (this IoDevice), the back-end
// (the board's Screen and Keyboard, which the platform layer's console on the
// host uses too), and the bus binding (AttachConsolePort: the base port and
// the 8259 line, fixed in the register map).
//
// Keys arrive on host threads (the board program's terminal, a test). Their
// arrival only arms a timer of the board's loop; the interrupt line follows
// in the loop's round, as every device's timed work does, so that a request
// is taken at the loop's boundary. Register accesses, on the processor's
// thread, change the line at once. UpdateIrq() alone drives the line, always
// under the device's lock; the line callback must never call back into the
// device.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "board/block_address_register.h"
#include "board/console_port_regs.h"
#include "board/event_loop.h"
#include "board/io_device.h"
#include "board/keyboard.h"
#include "board/ram.h"
#include "board/screen.h"

namespace board {

class Board;

class ConsolePort final : public IoDevice {
 public:
  using IrqLine = std::function<void(bool level)>;

  // irq is called with the line's level whenever it changes.
  ConsolePort(Screen& screen, Keyboard& keyboard, Ram& ram, EventLoop& loop, IrqLine irq);
  ~ConsolePort() override;
  ConsolePort(const ConsolePort&) = delete;
  ConsolePort& operator=(const ConsolePort&) = delete;

  // IoDevice
  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;
  // A word at the key register takes a key and says what it found; elsewhere
  // the registers are a byte array and a word reads two neighbours.
  std::uint16_t Read16(std::uint16_t offset) override;

 private:
  // Helpers below run with lock_ held.
  void Reset();
  void UpdateIrq();
  [[nodiscard]] std::uint8_t Status() const;
  [[nodiscard]] std::uint16_t TakeKey();  // a CONP_KEYWORD_* word
  void RunWrite();
  void KeysChanged();  // the loop's timer, after keys arrived or input ended

  Screen& screen_;
  Keyboard& keyboard_;
  Ram& ram_;
  EventLoop& loop_;
  const IrqLine irq_;
  EventLoop::Id timer_ = 0;

  std::mutex lock_;
  std::uint8_t control_ = 0;
  BlockAddressRegister write_;
  std::uint8_t writeError_ = CONP_OK;
  bool irqLevel_ = false;
};

// Builds the port on the board's screen, keyboard and RAM, driving
// CONP_IRQ_LINE of its 8259 pair, and attaches it at CONP_BASE_PORT.
// Returns the device, which the board owns. One per board: the port is the
// keyboard's one listener.
ConsolePort* AttachConsolePort(Board& board);

}  // namespace board
