#include "framework/heap_storage.h"

#include <atomic>
#include <new>

namespace framework {
namespace {

std::atomic<int> failuresPending{0};

// Takes one pending failure, if any; never lets the count go below 0 when
// several threads allocate at once.
bool TakeInjectedFailure() {
  int pending = failuresPending.load();
  while (pending > 0) {
    if (failuresPending.compare_exchange_weak(pending, pending - 1)) {
      return true;
    }
  }
  return false;
}

}  // namespace

void* AllocateStorage(std::size_t bytes) {
  if (TakeInjectedFailure()) {
    return nullptr;
  }
  return ::operator new(bytes, std::nothrow);
}

void FreeStorage(void* storage) { ::operator delete(storage); }

void FailNextAllocations(int count) { failuresPending.store(count > 0 ? count : 0); }

}  // namespace framework
