// A kernel mutex: unnamed and recursive, so its owner may lock it again and
// must unlock it as often. Waits have no time limit anywhere in the framework.
#pragma once

#include "platform/kernel_types.h"

class CMutex {
 public:
  // Prints "Panic:Cannot create CMutex\n" when the kernel has no mutex left;
  // the object then holds handle 0 and locks nothing.
  CMutex();
  // Virtual so that deleting through a pointer to a derived lock is defined.
  virtual ~CMutex();  // closes the kernel mutex

  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  // Waits without time limit; returns 1 whatever the wait gave.
  virtual int Lock();
  // Releases one level; returns what the kernel returned (non-zero on success).
  virtual int Unlock();

  [[nodiscard]] HANDLE Handle() const { return handle; }

 private:
  HANDLE handle = 0;
};
