// Kernel services: events, mutexes, waits, threads, time, atomics and the
// last error come from the kernel's Win32 subset; the runtime library's
// thread start is the one service declared here.
#pragma once

#include "platform/kernel_types.h"

namespace rtl {
using ThreadRoutine = unsigned (*)(void* argument);
// flags may hold CREATE_SUSPENDED. The thread handle, 0 on failure.
HANDLE _beginthreadex(void* security, unsigned stackSize, ThreadRoutine routine, void* argument,
                      unsigned flags, unsigned* threadId);
}  // namespace rtl
