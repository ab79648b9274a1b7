// Powers a small board for as long as it lives and records its screen, which
// is where the framework's messages (rtl::printf) go.
#pragma once

#include <string>

#include "board/board.h"

class ConsoleCapture {
 public:
  ConsoleCapture() : board_(SmallBoard()) { board_.Display().StartCapture(); }

  [[nodiscard]] std::string Text() { return board_.Display().Captured(); }

 private:
  static board::BoardConfig SmallBoard() {
    board::BoardConfig config;
    config.ramMb = 1;  // the framework never touches board RAM
    return config;
  }

  board::Board board_;
};
