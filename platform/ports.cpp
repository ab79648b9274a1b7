// Port I/O on the board's I/O bus. Without a board nothing decodes any port.
#include "board/board.h"
#include "platform/board_link.h"
#include "platform/x86.h"

using platform_internal::CurrentBoard;

namespace rtl {

int _inp(unsigned short port) {
  board::Board* current = CurrentBoard();
  return current ? current->Bus().Read8(port) : board::IoBus::kOpenBus;
}

unsigned short _inpw(unsigned short port) {
  board::Board* current = CurrentBoard();
  return current ? current->Bus().Read16(port) : 0xFFFF;
}

int _outp(unsigned short port, int value) {
  if (board::Board* current = CurrentBoard()) current->Bus().Write8(port, static_cast<std::uint8_t>(value));
  return value;
}

}  // namespace rtl
