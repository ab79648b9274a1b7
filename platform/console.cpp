// The console on the board's screen and keyboard. Without a board, output
// goes to the host's standard output and there is no input.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "board/board.h"
#include "platform/board_link.h"
#include "platform/console.h"
#include "ports/common/line_input.h"

using platform_internal::CurrentBoard;

namespace {

// The board whose last line ended with CR (0 none): a LF right after it
// belongs to the same line end. Kept per board, as the keyboard is.
std::atomic<std::uint64_t> lineEndedByCrOn{0};

void Write(std::string_view text) {
  if (board::Board* current = CurrentBoard()) {
    current->Display().Write(text);
    return;
  }
  [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

}  // namespace

int SelectConsoleOutput(int mode) { return mode == kConsoleBoard ? kConsoleBoard : -1; }

int SelectConsoleInput(int mode) { return mode == kConsoleBoard ? kConsoleBoard : -1; }

namespace rtl {

int vprintf(const char* format, va_list args) {
  if (format == nullptr) return -1;
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return length;
  if (static_cast<std::size_t>(length) < sizeof small) {
    Write(std::string_view(small, static_cast<std::size_t>(length)));
    return length;
  }
  std::string large(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(large.data(), large.size(), format, args);
  Write(std::string_view(large.data(), static_cast<std::size_t>(length)));
  return length;
}

int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = rtl::vprintf(format, args);
  va_end(args);
  return length;
}

int puts(const char* text) {
  if (text == nullptr) return -1;
  Write(text);
  return 0;
}

int putch(int c) {
  const char byte = static_cast<char>(c);
  Write(std::string_view(&byte, 1));
  return c & 0xFF;
}

int getch() {
  board::Board* current = CurrentBoard();
  return current ? current->Keys().Take() : -1;
}

int getche() {
  const int key = getch();
  if (key >= 0) putch(key);
  return key;
}

int kbhit() {
  board::Board* current = CurrentBoard();
  return current && current->Keys().Available() ? 1 : 0;
}

char* gets(char* buffer, int size) {
  // The line end is remembered per board, as the keyboard is.
  struct BoardConsole {
    int TakeKey() { return getch(); }
    void Echo(int c) { putch(c); }
    void Write(const char* text) { ::Write(text); }
    bool TakeEndedByCr() { return lineEndedByCrOn.exchange(0) == platform_internal::CurrentBoardSerial(); }
    void SetEndedByCr(bool byCr) { lineEndedByCrOn = byCr ? platform_internal::CurrentBoardSerial() : 0; }
  } console;
  return line_input::ReadLine(buffer, size, console);
}

}  // namespace rtl
