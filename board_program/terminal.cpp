#include <csignal>
#include <string>
#include <string_view>

#include <unistd.h>

#include "board_program/terminal.h"

namespace board_program {
namespace {

// Saved for the signal handler, which must restore the terminal on Ctrl-C.
struct termios savedState;
volatile std::sig_atomic_t haveSavedState = 0;

void RestoreSaved() {
  if (haveSavedState) tcsetattr(STDIN_FILENO, TCSANOW, &savedState);
}

extern "C" void OnTerminatingSignal(int signal) {
  RestoreSaved();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

RawTerminal::RawTerminal() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedState) != 0) return;
  haveSavedState = 1;
  struct termios raw = savedState;
  // Keys arrive one at a time, unechoed; Ctrl-C still stops the program.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~IXON);  // Enter still gives a line feed (ICRNL kept)
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    haveSavedState = 0;
    return;
  }
  std::signal(SIGINT, OnTerminatingSignal);
  std::signal(SIGTERM, OnTerminatingSignal);
  std::signal(SIGHUP, OnTerminatingSignal);
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  RestoreSaved();
  haveSavedState = 0;
}

std::string_view UnescapeKeysInto(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    switch (text[++i]) {
      case 'e': out.push_back('\x1b'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default:
        out.push_back('\\');
        out.push_back(text[i]);
        break;
    }
  }
  return out;
}

}  // namespace board_program
