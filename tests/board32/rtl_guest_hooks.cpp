// The hook scenarios: the kernel core's locks are taken and given back
// around every file and heap call, never one inside the other; a plain new
// that finds no memory ends in the fatal hook, which does not return.
#include <cstdint>
#include <new>

#include "platform/files.h"
#include "ports/board32/rtl/c_library.h"
#include "ports/board32/rtl/heap.h"
#include "ports/board32/rtl/hooks.h"
#include "tests/board32/rtl_guest.h"

namespace rtl_guest {

namespace {

constexpr std::uintptr_t kRegion = 0x200000;
constexpr std::size_t kRegionSize = 0x1000;
constexpr std::size_t kSmall = 32;

struct LockCounts {
  int filesHeld = 0;
  int heapHeld = 0;
  int filesTaken = 0;
  int heapTaken = 0;
  bool nested = false;  // one lock taken while the other was held
  bool unbalanced = false;
};

constinit LockCounts counts{};
char* volatile kept = nullptr;

void LockFiles() {
  counts.nested |= counts.heapHeld != 0;
  ++counts.filesHeld;
  ++counts.filesTaken;
}
void UnlockFiles() { counts.unbalanced |= --counts.filesHeld < 0; }
void LockHeap() {
  counts.nested |= counts.filesHeld != 0;
  ++counts.heapHeld;
  ++counts.heapTaken;
}
void UnlockHeap() { counts.unbalanced |= --counts.heapHeld < 0; }

[[noreturn]] void RecordAndStop(const char* reason) {
  Fail(__LINE__, reason);
  for (;;) __asm__ volatile("cli; hlt");
}

}  // namespace

void RunLockHooks() {
  RtlHooks hooks{};
  hooks.lockFiles = LockFiles;
  hooks.unlockFiles = UnlockFiles;
  hooks.lockHeap = LockHeap;
  hooks.unlockHeap = UnlockHeap;
  rtl_set_hooks(&hooks);

  rtl_heap_add_region(reinterpret_cast<void*>(kRegion), kRegionSize);
  void* block = malloc(kSmall);
  block = realloc(block, 2 * kSmall);
  free(block);
  free(calloc(2, kSmall));
  GUEST_CHECK(counts.heapTaken >= 5);

  // Failing calls as well as working ones give the lock back.
  GUEST_CHECK(rtl::fopen("C:\\MISSING.TXT", "r") == nullptr);
  rtl::File* file = rtl::fopen("C:\\HOOKS.TXT", "w+");
  GUEST_CHECK(file != nullptr);
  if (file == nullptr) return;
  GUEST_CHECK(rtl::fprintf(file, "%d\n", 1) == 2);
  GUEST_CHECK(rtl::fseek(file, 0, rtl::kSeekSet) == 0);
  char line[kSmall];
  GUEST_CHECK(rtl::fgets(line, sizeof line, file) != nullptr);
  GUEST_CHECK(rtl::ftell(file) == 3);
  GUEST_CHECK(rtl::fclose(file) == 0);
  GUEST_CHECK(rtl::fclose(file) == -1);
  GUEST_CHECK(rtl::remove("C:\\HOOKS.TXT") == 0);
  GUEST_CHECK(counts.filesTaken >= 9);  // one for each call above

  GUEST_CHECK(counts.filesHeld == 0 && counts.heapHeld == 0);
  GUEST_CHECK(!counts.unbalanced);
  GUEST_CHECK(!counts.nested);
}

void RunOutOfMemory() {
  RtlHooks hooks{};
  hooks.fatal = RecordAndStop;
  rtl_set_hooks(&hooks);
  rtl_heap_add_region(reinterpret_cast<void*>(kRegion), kRegionSize);
  GUEST_CHECK(new (std::nothrow) char[kRegionSize] == nullptr);  // the nothrow form gives null
  // The plain form stops. Kept where the compiler must honour it: a new
  // whose block nobody uses may be left out altogether.
  kept = new char[kRegionSize];
  Fail(__LINE__, "a plain new without memory returned");
}

}  // namespace rtl_guest
