// The console's line input, as both of our kernels' runtimes give it: keys
// up to a CR or LF, a LF right after the CR that ended the line before
// swallowed (a terminal that sends CR LF ends one line, not two), backspace
// and delete rubbing out the last character on the screen too, characters
// past the buffer's room dropped and not echoed (so the screen shows what
// the caller gets), and input that ends inside a line ending it as well.
#pragma once

namespace line_input {

inline constexpr int kBackspace = 0x08;
inline constexpr int kDelete = 0x7F;
inline constexpr int kCarriageReturn = '\r';
inline constexpr int kLineFeed = '\n';

// Console: int TakeKey() (a key 0..255, or -1 once input has ended),
// void Echo(int c), void Write(const char* text), bool TakeEndedByCr() (and
// forget it), void SetEndedByCr(bool).
template <class Console>
char* ReadLine(char* buffer, int size, Console& console) {
  if (buffer == nullptr || size <= 0) return nullptr;
  int length = 0;
  bool gotAny = false;
  while (true) {
    const int key = console.TakeKey();
    if (key < 0) {
      if (!gotAny) return nullptr;
      break;
    }
    const bool afterCr = console.TakeEndedByCr();
    if (key == kLineFeed && afterCr && !gotAny) continue;
    gotAny = true;
    if (key == kCarriageReturn || key == kLineFeed) {
      console.SetEndedByCr(key == kCarriageReturn);
      break;
    }
    if (key == kBackspace || key == kDelete) {
      if (length > 0) {
        --length;
        console.Write("\b \b");
      }
      continue;
    }
    if (length < size - 1) {
      buffer[length++] = static_cast<char>(key);
      console.Echo(key);
    }
  }
  buffer[length] = '\0';
  console.Write("\n");
  return buffer;
}

}  // namespace line_input
