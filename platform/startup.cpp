// Start-up as the kernel runs it: the memory-region callback, then main.
#include "platform/fault_internal.h"
#include "platform/interrupt_dispatch.h"
#include "platform/startup.h"

namespace {
MemoryRegion regions[kMaxMemoryRegions];
int regionCount = 0;
}  // namespace

int PlatformStart(MemoryRegionCallback callback, ProgramMain main) {
  platform_internal::InstallFaultHandlers();
  platform_internal::PrepareThreadForFaults();
  platform_internal::BindInterruptsToBoard();
  regionCount = 0;
  // Asked until the callback says there are no more; a table of
  // kMaxMemoryRegions is more than any board offers, so the rest is ignored.
  while (callback != nullptr && regionCount < kMaxMemoryRegions) {
    unsigned base = 0;
    unsigned length = 0;
    if (callback(regionCount, &base, &length) == 0) break;
    regions[regionCount++] = MemoryRegion{base, length};
  }
  return main != nullptr ? main() : 0;
}

int HeapRegionCount() { return regionCount; }

MemoryRegion HeapRegion(int index) {
  if (index < 0 || index >= regionCount) return MemoryRegion{0, 0};
  return regions[index];
}
