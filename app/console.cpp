// Console layer of the host link: every text the menu and its commands show,
// and every key and line they read. The route is chosen afresh at each call:
// the board's own screen and keyboard until a host answered the greeting, then
// the host terminal (output also goes to the local screen; the board's
// keyboard is no longer read).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/host_link.h"
#include "link/packets.h"
#include "platform/console.h"
#include "platform/kernel.h"

namespace {

constexpr int kLineFeed = 10;   // ends a line
constexpr int kBackspace = 8;   // takes back the last stored character

}  // namespace

int CHostLink::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Cut at the buffer rather than formatted past it.
  std::vsnprintf(consoleText, kConsoleTextSize, format, args);
  va_end(args);
  if (HostConnected() == 0) {
    // Written as text, never used as a format again: percent signs stay.
    return rtl::printf("%s", consoleText);
  }
  return SendConsoleText(consoleText);
}

int CHostLink::SendConsoleText(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  rtl::printf("%s", text);
  // A text longer than one packet goes whole, in as many packets as it needs.
  int sent = 1;
  int offset = 0;
  do {
    const int piece = std::min(length - offset, packet::console::kMaxText);
    sent &= SendConsolePacket(text + offset, piece);
    offset += piece;
  } while (offset < length);
  return sent;
}

int CHostLink::SendConsolePacket(const char* text, int length) {
  namespace console = packet::console;
  std::uint8_t message[console::kHeaderLength + console::kMaxText];
  message[0] = packet::CONSOLE;
  packet::PutLe32(message + console::kSeq, NextSequence());
  packet::PutLe32(message + console::kCount, length);
  std::memcpy(message + console::kText, text, static_cast<std::size_t>(length));
  return Channel().SendFrame(message, console::kHeaderLength + length);
}

int CHostLink::GetKey() {
  if (HostConnected() == 0) return rtl::getche();
  const int key = TakeHostKey();
  rtl::printf("%c", key);  // echoed locally only; the host gets no echo
  return key;
}

int CHostLink::TakeHostKey() {
  std::int8_t key = 0;
  for (;;) {
    hostInputLock.Lock();
    const int taken = hostInput.Get(&key, 1);
    hostInputLock.Unlock();
    // Bytes above 127 come back negative, as a signed character widened.
    if (taken == 1) return key;
    Sleep(0);  // let the receive task deliver
  }
}

int CHostLink::KeyAvailable() {
  if (HostConnected() == 0) return rtl::kbhit();
  hostInputLock.Lock();
  const int waiting = hostInput.WriteIndex() != hostInput.ReadIndex() ? 1 : 0;
  hostInputLock.Unlock();
  return waiting;
}

void CHostLink::ReadLine(char* buffer, int size) {
  if (size <= 0) return;
  if (HostConnected() == 0) {
    if (rtl::gets(buffer, size) == nullptr) buffer[0] = '\0';  // input has ended
    return;
  }
  int count = 0;
  for (;;) {
    const int c = GetKey();
    if (c == kLineFeed) break;
    if (c == kBackspace) {
      if (count > 0) --count;
      continue;
    }
    // A line longer than the buffer is cut; its remaining keys are read and dropped.
    if (count < size - 1) buffer[count++] = static_cast<char>(c);
  }
  buffer[count] = '\0';
}
