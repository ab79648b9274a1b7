// The technician's terminal as the board's keyboard: character at a time and
// without echo while the board runs (the board echoes what it reads), put
// back as it was on every way out.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace board_program {

class RawTerminal {
 public:
  // Switches standard input when it is a terminal; otherwise does nothing.
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  [[nodiscard]] bool Active() const { return active_; }

 private:
  bool active_ = false;
};

// Keys typed on the command line: "\e" is ESC, "\n" Enter, "\r" carriage
// return, "\\" a backslash; everything else stands for itself.
[[nodiscard]] std::string_view UnescapeKeysInto(std::string_view text, std::string& out);

}  // namespace board_program
