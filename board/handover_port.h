// The hand-over port (register map and protocol: board/handover_port_regs.h):
// the kernel of a loader on the board's own processor announces the jump to a
// loaded image here, and the board records the "handover" event the native
// loader's hand-over records, with the interrupt controllers' masks.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "board/handover_port_regs.h"
#include "board/io_device.h"
#include "board/pic.h"

namespace board {

class Board;

class HandoverPort final : public IoDevice {
 public:
  explicit HandoverPort(PicPair& pic) : pic_(pic) {}

  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;

 private:
  [[nodiscard]] std::uint32_t Value(std::uint16_t offset) const;  // with lock_ held

  PicPair& pic_;
  std::mutex lock_;
  std::array<std::uint8_t, HOP_REG_ANNOUNCE> values_{};  // entry, stack, argument
};

// Attaches the port at HOP_BASE_PORT; the board owns it.
void AttachHandoverPort(Board& board);

}  // namespace board
