// The console of the loader image: the board's screen and keyboard through
// the console port. A wait for a key sleeps on an event that the port's
// interrupt sets, so an idle menu leaves the processor halted; the line is
// edge triggered, so a key is always looked for before each sleep.
#include "platform/console.h"

#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "platform/x86.h"
#include "ports/board32/console_client.h"
#include "ports/board32/loader/console_input.h"
#include "ports/board32/pic.h"
#include "ports/common/line_input.h"

namespace {

constexpr unsigned short kMasterMask = 0x21;
constexpr unsigned short kSlaveMask = 0xA1;
constexpr int kSlaveFirstLine = 8;
constexpr int kCascadeLine = 2;  // the slave's requests reach the master here

constinit HANDLE keyArrived = 0;  // auto-reset; set by the port's interrupt
constinit bool lineEndedByCr = false;

void KeyInterrupt(InterruptContext*) {
  EnterInterrupt();
  SetEvent(keyArrived);
  kernel::EndOfInterrupt(static_cast<int>(console_irq_line()));
  LeaveInterrupt();
}

void Unmask(int line) {
  if (line >= kSlaveFirstLine) {
    rtl::_outp(kSlaveMask, rtl::_inp(kSlaveMask) & ~(1 << (line - kSlaveFirstLine)));
    line = kCascadeLine;
  }
  rtl::_outp(kMasterMask, rtl::_inp(kMasterMask) & ~(1 << line));
}

struct BoardConsole {
  int TakeKey() { return rtl::getch(); }
  void Echo(int c) { rtl::putch(c); }
  void Write(const char* text) { rtl::puts(text); }
  bool TakeEndedByCr() {
    const bool was = lineEndedByCr;
    lineEndedByCr = false;
    return was;
  }
  void SetEndedByCr(bool byCr) { lineEndedByCr = byCr; }
};

}  // namespace

namespace loader_image {

bool StartConsoleInput() {
  if (console_present() == 0) return false;
  keyArrived = CreateEventA(nullptr, 0, 0, nullptr);
  const int line = static_cast<int>(console_irq_line());
  if (keyArrived == 0 || SetInterruptHandler(kernel::InterfaceVectorOfLine(line), KeyInterrupt) == 0) return false;
  Unmask(line);
  console_input_interrupt(1);
  return true;
}

}  // namespace loader_image

int SelectConsoleOutput(int mode) { return mode == kConsoleBoard ? kConsoleBoard : -1; }

int SelectConsoleInput(int mode) { return mode == kConsoleBoard ? kConsoleBoard : -1; }

namespace rtl {

int getch() {
  for (;;) {
    const int key = console_take_key();
    if (key >= 0) return key;
    if (key == CONSOLE_INPUT_ENDED || keyArrived == 0) return -1;
    WaitForSingleObject(keyArrived, INFINITE);
  }
}

int getche() {
  const int key = getch();
  if (key >= 0) putch(key);
  return key;
}

int kbhit() { return console_key_waiting(); }

char* gets(char* buffer, int size) {
  BoardConsole console;
  return line_input::ReadLine(buffer, size, console);
}

}  // namespace rtl
