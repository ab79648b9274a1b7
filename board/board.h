// One simulated board: its clock, its one event loop (where every device's
// timed work runs, in board time), I/O bus, interrupt controllers, processor,
// RAM, drive C:, screen, keyboard, speaker and CMOS, plus the devices a
// program attaches (UARTs, network adapter, firmware services). At most one
// exists per process; the platform layer reaches it through Current().
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "board/board_config.h"
#include "board/clock.h"
#include "board/cmos.h"
#include "board/drive.h"
#include "board/event_loop.h"
#include "board/io_bus.h"
#include "board/keyboard.h"
#include "board/pic.h"
#include "board/processor.h"
#include "board/ram.h"
#include "board/screen.h"
#include "board/speaker.h"

namespace board {

class Board {
 public:
  // Powers the board on: builds every part, maps the fixed devices, opens the
  // event log and records a "power-on" event.
  explicit Board(BoardConfig config);
  // Stops the loop and interrupt delivery, closes the keyboard, then takes
  // the parts down.
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The board of this process, null when none is powered.
  [[nodiscard]] static Board* Current();
  // Distinguishes the boards one process builds in turn (tests do): 1, 2, ...
  [[nodiscard]] std::uint64_t Serial() const { return serial_; }

  [[nodiscard]] const BoardConfig& Config() const { return config_; }
  [[nodiscard]] board::Clock& Clock() { return clock_; }
  [[nodiscard]] EventLoop& Loop() { return loop_; }
  [[nodiscard]] IoBus& Bus() { return bus_; }
  [[nodiscard]] PicPair& Pic() { return pic_; }
  [[nodiscard]] Processor& Cpu() { return cpu_; }
  [[nodiscard]] Ram& Memory() { return ram_; }
  [[nodiscard]] Drive& DriveC() { return drive_; }
  [[nodiscard]] Screen& Display() { return screen_; }
  [[nodiscard]] Keyboard& Keys() { return keyboard_; }
  [[nodiscard]] Speaker& Beeper() { return speaker_; }
  [[nodiscard]] Cmos& CmosRam() { return cmos_; }

  // Maps an owned extra device at [base, base + count). Done while the board
  // is assembled, before the loader runs.
  void Attach(std::unique_ptr<IoDevice> device, std::uint16_t base, std::uint16_t count);
  // The first attached device of type T, or null.
  template <class T>
  [[nodiscard]] T* Find() {
    for (const auto& device : attached_) {
      if (auto* found = dynamic_cast<T*>(device.get())) return found;
    }
    return nullptr;
  }

 private:
  BoardConfig config_;
  std::uint64_t serial_;
  board::Clock clock_;
  EventLoop loop_;  // outlives the devices whose timers and watches it holds
  IoBus bus_;
  PicPair pic_;
  Ram ram_;
  Drive drive_;
  Screen screen_;
  Keyboard keyboard_;
  Speaker speaker_;
  Cmos cmos_;
  std::vector<std::unique_ptr<IoDevice>> attached_;
  Processor cpu_;  // last: its delivery thread starts once everything else exists
};

}  // namespace board
