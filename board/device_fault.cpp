#include "board/device_fault.h"

#include <csignal>

namespace board {
namespace {

thread_local DeviceFaultTarget* target = nullptr;

// A real divide instruction with a zero divisor, written as the instruction
// itself: a division by zero in C++ is undefined, and a compiler (or a
// sanitizer) may do otherwise.
void HostDivideError() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned low = 1;
  unsigned high = 0;
  const unsigned zero = 0;
  asm volatile("divl %2" : "+a"(low), "+d"(high) : "r"(zero));
#else
  std::raise(SIGFPE);
#endif
}

}  // namespace

void RaiseDeviceFault() {
  if (target != nullptr) {
    target->TakeDeviceFault();
    return;
  }
  HostDivideError();
}

DeviceFaultScope::DeviceFaultScope(DeviceFaultTarget& next) : previous_(target) { target = &next; }

DeviceFaultScope::~DeviceFaultScope() { target = previous_; }

}  // namespace board
