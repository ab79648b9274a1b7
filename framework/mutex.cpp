/*
 * Wraps one kernel mutex handle: the constructor creates it, the lock calls pass it to the kernel,
 * and the destructor closes it.
 */
#include "framework/mutex.h"

#include "platform/console.h"
#include "platform/kernel.h"

CMutex::CMutex() {
  handle = CreateMutexA(nullptr, 0, nullptr);
  if (handle == 0) {
    rtl::printf("Panic:Cannot create CMutex\n");
  }
}

CMutex::~CMutex() {
  if (handle != 0) {
    CloseHandle(handle);
  }
}

int CMutex::Lock() {
  WaitForSingleObject(handle, INFINITE);
  return 1;
}

int CMutex::Unlock() { return ReleaseMutex(handle); }
