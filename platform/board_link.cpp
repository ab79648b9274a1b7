/*
 * Each lookup asks for the current board anew; without one, the clock and processor come from
 * function-local statics built on first use.
 */
#include "platform/board_link.h"

#include "board/board.h"

namespace platform_internal {

board::Board* CurrentBoard() { return board::Board::Current(); }

std::uint64_t CurrentBoardSerial() {
  const board::Board* current = CurrentBoard();
  return current ? current->Serial() : 0;
}

const board::Clock& ActiveClock() {
  if (board::Board* current = CurrentBoard()) return current->Clock();
  // Static because a clock built per call would start over each time, and the returned reference
  // would dangle.
  static const board::Clock standalone(board::DefaultTimeScale(), 0);
  return standalone;
}

board::Processor& StandaloneProcessor() {
  static board::Processor standalone(nullptr);
  return standalone;
}

board::Processor& ActiveProcessor() {
  if (board::Board* current = CurrentBoard()) return current->Cpu();
  return StandaloneProcessor();
}

}  // namespace platform_internal
