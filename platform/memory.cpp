// The board's RAM by physical address.
#include "board/board.h"
#include "platform/board_link.h"
#include "platform/memory.h"

using platform_internal::CurrentBoard;

// Without a board the result is null as well, so one null check by the caller covers both that
// case and a range outside the RAM.
std::uint8_t* PhysicalToHost(PhysAddr address, std::uint32_t length) {
  board::Board* current = CurrentBoard();
  return current ? current->Memory().At(address, length) : nullptr;
}

std::uint8_t ReadPhysicalByte(PhysAddr address) {
  board::Board* current = CurrentBoard();
  return current ? current->Memory().ReadByte(address) : board::Ram::kOpenBus;
}

void WritePhysicalByte(PhysAddr address, std::uint8_t value) {
  // Without a board the value is dropped, just as for an address beyond the RAM.
  if (board::Board* current = CurrentBoard()) current->Memory().WriteByte(address, value);
}
