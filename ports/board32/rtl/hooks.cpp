// The runtime's hooks of hooks.h: the kernel's services once it has handed
// them in, the runtime's defaults until then.
#include "ports/board32/rtl/hooks.h"

namespace {

void NoLock() {}

// Until a console device is wired, text is dropped: nothing would show it.
void NoConsole(const char*, std::size_t) {}

// With interrupts off, HLT never wakes: the board ends its power-on as
// halted, which a test or a debugger sees.
[[noreturn]] void StopProcessor() {
  for (;;) __asm__ volatile("cli; hlt");
}

void StopOnFatal(const char*) { StopProcessor(); }

constinit RtlHooks current = {NoLock, NoLock, NoLock, NoLock, NoConsole, StopOnFatal};

template <typename Hook>
void Take(Hook& slot, Hook given) {
  if (given != nullptr) slot = given;
}

}  // namespace

extern "C" {

void rtl_set_hooks(const RtlHooks* hooks) {
  if (hooks == nullptr) return;
  Take(current.lockFiles, hooks->lockFiles);
  Take(current.unlockFiles, hooks->unlockFiles);
  Take(current.lockHeap, hooks->lockHeap);
  Take(current.unlockHeap, hooks->unlockHeap);
  Take(current.consoleWrite, hooks->consoleWrite);
  Take(current.fatal, hooks->fatal);
}

void rtl_lock_files() { current.lockFiles(); }
void rtl_unlock_files() { current.unlockFiles(); }
void rtl_lock_heap() { current.lockHeap(); }
void rtl_unlock_heap() { current.unlockHeap(); }
void rtl_console_write(const char* text, std::size_t length) { current.consoleWrite(text, length); }

void rtl_fatal(const char* reason) {
  current.fatal(reason);
  StopProcessor();
}

}  // extern "C"
