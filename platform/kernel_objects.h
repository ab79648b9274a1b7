// The kernel's objects behind handles: events, mutexes and threads, the
// handle table, and the one lock and condition that every wait uses.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/kernel.h"

namespace platform_internal {

// What GetCurrentThread returns: a handle that always means the caller.
inline constexpr HANDLE kCurrentThreadPseudoHandle = 0xFFFFFFFEu;

// One lock guards the state of every kernel object; every change that could
// end a wait notifies the one condition. The loader has a handful of threads,
// so waking them all is cheaper than per-object waiter lists are complex.
[[nodiscard]] std::mutex& KernelLock();
[[nodiscard]] std::condition_variable& KernelChanged();

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // With KernelLock held: whether a wait by thread `waiter` would be satisfied
  // now, and the effect of that satisfied wait.
  [[nodiscard]] virtual bool Signalled(DWORD waiter) const = 0;
  virtual void Acquire(DWORD waiter) = 0;
};

struct EventObject final : KernelObject {
  EventObject(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
  [[nodiscard]] bool Signalled(DWORD) const override { return signalled; }
  void Acquire(DWORD) override {
    if (!manualReset) signalled = false;
  }
  bool manualReset;
  bool signalled;
};

struct MutexObject final : KernelObject {
  [[nodiscard]] bool Signalled(DWORD waiter) const override { return owner == 0 || owner == waiter; }
  void Acquire(DWORD waiter) override {
    owner = waiter;
    ++depth;
  }
  DWORD owner = 0;  // thread id, 0 = free
  unsigned depth = 0;
};

struct ThreadObject final : KernelObject {
  [[nodiscard]] bool Signalled(DWORD) const override { return ended; }
  void Acquire(DWORD) override {}
  DWORD id = 0;
  unsigned suspendCount = 0;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = 0;
  rtl::ThreadRoutine routine = nullptr;
  void* argument = nullptr;
};

// --- Handle table --- handles carry a generation, so a closed or stale
// handle never reaches a newer object in the same slot. With KernelLock held.
[[nodiscard]] HANDLE InsertObject(std::shared_ptr<KernelObject> object);  // 0 when full
[[nodiscard]] std::shared_ptr<KernelObject> LookupObject(HANDLE handle);  // null when invalid
bool RemoveObject(HANDLE handle);

// Typed lookup with KernelLock held; sets ERROR_INVALID_HANDLE on failure.
template <class T>
[[nodiscard]] std::shared_ptr<T> Lookup(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(LookupObject(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// The calling thread's kernel id and object (made on first use for threads
// the kernel did not start, such as main's).
[[nodiscard]] DWORD CurrentThreadId();
[[nodiscard]] std::shared_ptr<ThreadObject> CurrentThreadObject();
void AdoptCurrentThread(std::shared_ptr<ThreadObject> self);  // a kernel-started thread at its start
[[nodiscard]] DWORD NextThreadId();

}  // namespace platform_internal
