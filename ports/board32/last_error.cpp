// The last error lives in the thread, so each thread sees its own.
#include "ports/board32/cpu_ops.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/win32.h"

namespace kernel {

int Fail(std::uint32_t error) {
  Current()->lastError = error;
  return 0;
}

}  // namespace kernel

DWORD WINAPI GetLastError() { return kernel::Current()->lastError; }

void WINAPI SetLastError(DWORD error) { kernel::Current()->lastError = error; }
