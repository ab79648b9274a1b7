// The loader is compiled against the Win32 headers, which declare these
// services as imported from a DLL: each call goes through a pointer named
// __imp__Name@bytes. The kernel is linked into the same image, so it
// supplies those pointers itself, each holding its own service.
#include "platform/kernel_types.h"

// C symbols of the i686 Windows ABI carry a leading underscore, stdcall
// ones the size of their arguments: the pointer of WaitForSingleObject is
// __imp__WaitForSingleObject@8.
#define KERNEL_IMPORT(name, argumentBytes)                                                    \
  extern "C" const void* const kernel_import_##name __asm__("__imp__" #name "@" #argumentBytes); \
  const void* const kernel_import_##name = reinterpret_cast<const void*>(&name)

KERNEL_IMPORT(CreateEventA, 16);
KERNEL_IMPORT(SetEvent, 4);
KERNEL_IMPORT(ResetEvent, 4);
KERNEL_IMPORT(CreateMutexA, 12);
KERNEL_IMPORT(ReleaseMutex, 4);
KERNEL_IMPORT(CloseHandle, 4);
KERNEL_IMPORT(WaitForSingleObject, 8);
KERNEL_IMPORT(WaitForMultipleObjects, 16);
KERNEL_IMPORT(ResumeThread, 4);
KERNEL_IMPORT(GetExitCodeThread, 8);
KERNEL_IMPORT(GetCurrentThread, 0);
KERNEL_IMPORT(GetCurrentThreadId, 0);
KERNEL_IMPORT(SetThreadPriority, 8);
KERNEL_IMPORT(GetTickCount, 0);
KERNEL_IMPORT(Sleep, 4);
KERNEL_IMPORT(GetLastError, 0);
KERNEL_IMPORT(SetLastError, 4);
