/*
 * Connects the runtime library's locks, output and fatal stop to the kernel, making both mutexes
 * before the hooks are handed over so that no hook waits on a handle not yet made.
 */
#include "ports/board32/loader/runtime_wiring.h"

#include <cstddef>
#include <cstdint>

#include "platform/kernel.h"
#include "ports/board32/console_client.h"
#include "ports/board32/cpu_ops.h"
#include "ports/board32/rtl/hooks.h"

namespace {

constinit HANDLE filesLock = 0;
constinit HANDLE heapLock = 0;

// Kernel mutexes are recursive: a thread that holds this lock passes again, but must unlock as
// often.
void LockFiles() { WaitForSingleObject(filesLock, INFINITE); }
void UnlockFiles() { ReleaseMutex(filesLock); }
void LockHeap() { WaitForSingleObject(heapLock, INFINITE); }
void UnlockHeap() { ReleaseMutex(heapLock); }

void ConsoleWrite(const char* text, std::size_t length) {
  console_write(text, static_cast<std::uint32_t>(length));
}

[[noreturn]] void Fatal(const char* reason) {
  // The size less one leaves out the terminating zero.
  static constexpr char kTitle[] = "\r\nLoader image stops: ";
  console_write(kTitle, sizeof kTitle - 1);
  std::size_t length = 0;
  while (reason != nullptr && reason[length] != '\0') ++length;
  // A null reason leaves length at 0, so only the title is shown.
  console_write(reason, static_cast<std::uint32_t>(length));
  kernel::HaltForever();
}

}  // namespace

namespace loader_image {

bool WireRuntime() {
  filesLock = CreateMutexA(nullptr, 0, nullptr);
  heapLock = CreateMutexA(nullptr, 0, nullptr);
  if (filesLock == 0 || heapLock == 0) return false;
  const RtlHooks hooks{LockFiles, UnlockFiles, LockHeap, UnlockHeap, ConsoleWrite, Fatal};
  rtl_set_hooks(&hooks);
  return true;
}

}  // namespace loader_image
