// What the runtime library needs from the rest of the board kernel, and the
// one call that gives it memory. The kernel core hands its services in with
// rtl_set_hooks; until then (or for a member it leaves null) the runtime
// runs on its defaults: the locks do nothing (one thread), console text goes
// nowhere, and a fatal error stops the processor. A table of pointers set at
// start rather than weak symbols: the 32-bit PE linker does not let a strong
// definition in one object replace a weak one in another reliably.
//
// Who may call what: the lock hooks are called from thread context only,
// never from an interrupt handler (the runtime's files and heap are not for
// handlers). The files lock is held while a stream formats and writes, the
// heap lock only inside the heap; neither is taken while the other is held.
#pragma once

#include <cstddef>

extern "C" {

struct RtlHooks {
  void (*lockFiles)();
  void (*unlockFiles)();
  void (*lockHeap)();
  void (*unlockHeap)();
  void (*consoleWrite)(const char* text, std::size_t length);
  void (*fatal)(const char* reason);
};

// Takes over the members that are not null; call before other threads start.
void rtl_set_hooks(const RtlHooks* hooks);

// What the runtime calls, each through its hook or default.
// Serialise the stream table and every stream operation.
void rtl_lock_files();
void rtl_unlock_files();

// Serialise the heap.
void rtl_lock_heap();
void rtl_unlock_heap();

// The console's output: length bytes, written as they are (no translation).
void rtl_console_write(const char* text, std::size_t length);

// Called when the program cannot go on (a plain new that found no memory, a
// pure virtual call). Never returns: should the hook return, the processor
// is stopped all the same.
[[noreturn]] void rtl_fatal(const char* reason);

// Hands [start, start + length) to the heap; callable more than once, before
// or after the first allocation. Parts too small or misaligned are trimmed.
void rtl_heap_add_region(void* start, std::size_t length);

}  // extern "C"
