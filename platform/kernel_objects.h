// The kernel's objects behind handles: events, mutexes and threads, the
// handle table, and the waits parked on each object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel.h"

namespace platform_internal {

// What GetCurrentThread returns: a handle that always means the caller.
inline constexpr HANDLE kCurrentThreadPseudoHandle = 0xFFFFFFFEu;

// One lock guards the state of every kernel object and its list of waits: it
// is only ever held for a few steps, so sharing it costs little. Sleeping is
// not shared: each wait sleeps on its own condition, and a change wakes only
// the waits parked on the object that changed.
[[nodiscard]] std::mutex& KernelLock();

struct ThreadObject;

// One thread's wait while it sleeps, parked on every object it names. Lives
// on the waiting thread's stack; with KernelLock held throughout.
struct Waiter {
  explicit Waiter(ThreadObject& waiting) : thread(waiting) {}
  ThreadObject& thread;
  std::condition_variable wake;
  bool woken = false;  // an object it is parked on changed since it last looked
};

class KernelObject {
 public:
  KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject() = default;

  // With KernelLock held: whether a wait by `waiter` would be satisfied now,
  // and the effect of that satisfied wait.
  [[nodiscard]] virtual bool Signalled(const ThreadObject& waiter) const = 0;
  virtual void Acquire(const std::shared_ptr<ThreadObject>& waiter) = 0;
  // Whether a wait by a thread that owns nothing would be satisfied now.
  [[nodiscard]] virtual bool Available() const = 0;
  // The thread whose progress a wait on this object waits for: a mutex's
  // owner, a thread itself; none for an event.
  [[nodiscard]] virtual ThreadObject* AwaitedThread() { return nullptr; }

  // --- Waits parked on the object, with KernelLock held ---
  void Park(Waiter& waiter);
  // Takes the wait off the list. What woke it or was kept for it and that it
  // did not take (it timed out, or took another object) goes to the next wait.
  void Unpark(Waiter& waiter);
  // The object changed so that every parked wait may go on (a manual-reset
  // event set, a thread ended).
  void WakeAll();
  // The object changed so that one wait may go on (an auto-reset event set):
  // the longest parked, unless one is already on its way.
  void WakeOne();
  [[nodiscard]] std::size_t ParkedWaits() const { return waiters_.size(); }

 protected:
  // The object is available again and parked waits may take it.
  virtual void Offer() { WakeOne(); }
  // A parked wait leaves: whatever the object kept for it is given up.
  virtual void Withdraw(const Waiter&) {}
  [[nodiscard]] Waiter* FirstParked() const { return waiters_.empty() ? nullptr : waiters_.front(); }

 private:
  std::vector<Waiter*> waiters_;  // in the order they parked
};

struct EventObject final : KernelObject {
  EventObject(bool manual, bool initial) : manualReset(manual), signalled(initial) {}
  [[nodiscard]] bool Signalled(const ThreadObject&) const override { return signalled; }
  void Acquire(const std::shared_ptr<ThreadObject>&) override {
    if (!manualReset) signalled = false;
  }
  [[nodiscard]] bool Available() const override { return signalled; }
  bool manualReset;
  bool signalled;
};

// A freed mutex goes to the wait parked longest, not to whoever asks first:
// a thread that releases and locks again in a loop cannot starve the others.
struct MutexObject final : KernelObject {
  [[nodiscard]] bool Signalled(const ThreadObject& waiter) const override {
    return owner.get() == &waiter || (!owner && (keptFor == nullptr || keptFor == &waiter));
  }
  void Acquire(const std::shared_ptr<ThreadObject>& waiter) override {
    owner = waiter;
    keptFor = nullptr;
    ++depth;
  }
  [[nodiscard]] bool Available() const override { return !owner && keptFor == nullptr; }
  [[nodiscard]] ThreadObject* AwaitedThread() override { return owner ? owner.get() : keptFor; }
  // The owner's last release.
  void Free() {
    owner.reset();
    Offer();
  }
  std::shared_ptr<ThreadObject> owner;  // null = free
  unsigned depth = 0;
  ThreadObject* keptFor = nullptr;  // free, and handed to this parked wait's thread

 protected:
  void Offer() override;
  void Withdraw(const Waiter& waiter) override {
    if (keptFor == &waiter.thread) keptFor = nullptr;
  }
};

struct ThreadObject final : KernelObject {
  [[nodiscard]] bool Signalled(const ThreadObject&) const override { return ended; }
  void Acquire(const std::shared_ptr<ThreadObject>&) override {}
  [[nodiscard]] bool Available() const override { return ended; }
  [[nodiscard]] ThreadObject* AwaitedThread() override { return ended ? nullptr : this; }
  DWORD id = 0;
  unsigned suspendCount = 0;
  std::condition_variable resumed;  // a thread started suspended sleeps on it
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = 0;
  rtl::ThreadRoutine routine = nullptr;
  void* argument = nullptr;
  // How often another thread began to wait for this one (for its end, or for
  // a mutex it owns); read without KernelLock by the thread's Sleep(0).
  std::atomic<std::uint64_t> awaited{0};
};

// Another thread now waits for `thread` (KernelLock held). If `thread` is
// pausing in Sleep(0) it looks again at once: what it polls for may be what
// lets it end or release the mutex. Defined with Sleep.
void ThreadAwaited(ThreadObject& thread);

// Sets the longest pause of a Sleep(0) poll that finds nothing, and returns
// the one before. A test sets a pause that nothing but an early end can end
// within its patience, so that seeing the early end does not depend on load.
std::chrono::microseconds SetLongestIdlePause(std::chrono::microseconds pause);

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

// Waits parked on the object behind `handle` now (0 for a bad handle): lets a
// test act once another thread is surely asleep in its wait.
[[nodiscard]] std::size_t ParkedWaits(HANDLE handle);

// The calling thread's kernel id and object (made on first use for threads
// the kernel did not start, such as main's).
[[nodiscard]] DWORD CurrentThreadId();
[[nodiscard]] std::shared_ptr<ThreadObject> CurrentThreadObject();
void AdoptCurrentThread(std::shared_ptr<ThreadObject> self);  // a kernel-started thread at its start
[[nodiscard]] DWORD NextThreadId();

}  // namespace platform_internal
