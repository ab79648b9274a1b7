/*
 * Collects the entry, stack and argument values byte by byte and, on a write to the announce
 * register, emits them as one "handover" event with the current interrupt masks.
 */
#include "board/handover_port.h"

#include <memory>

#include "board/board.h"
#include "board/event_log.h"

namespace board {

std::uint8_t HandoverPort::Read8(std::uint16_t offset) {
  // Only the identity reads back; the values are the kernel's own to remember.
  return offset == HOP_REG_ID ? HOP_ID : 0xFF;
}

void HandoverPort::Write8(std::uint16_t offset, std::uint8_t value) {
  // Held through the event as well, so another thread's write cannot change the values while they
  // are being read.
  std::lock_guard hold(lock_);
  if (offset < values_.size()) {
    values_[offset] = value;
    return;
  }
  if (offset != HOP_REG_ANNOUNCE) return;
  EmitEvent("handover", {{"entry", Value(HOP_REG_ENTRY)},
                         {"stack", Value(HOP_REG_STACK)},
                         {"argument", Value(HOP_REG_ARGUMENT)},
                         {"picMasterMask", unsigned{pic_.MasterMask()}},
                         {"picSlaveMask", unsigned{pic_.SlaveMask()}},
                         {"interruptsEnabled", (value & HOP_FLAG_INTERRUPTS) != 0}});
}

std::uint32_t HandoverPort::Value(std::uint16_t offset) const {
  std::uint32_t value = 0;
  for (std::uint16_t i = 0; i < HOP_VALUE_BYTES; ++i) {
    // Little endian: the bytes 00 00 10 00 give 0x00100000.
    value |= static_cast<std::uint32_t>(values_[offset + i]) << (8 * i);
  }
  return value;
}

void AttachHandoverPort(Board& board) {
  board.Attach(std::make_unique<HandoverPort>(board.Pic()), HOP_BASE_PORT, HOP_PORT_COUNT);
}

}  // namespace board
