// A thread: its saved stack pointer while it is not running, its place in
// the scheduler's queues, its wait, and what the Win32 calls report about
// it. Waiting for a thread waits for its end.
#pragma once

#include <cstdint>

#include "ports/board32/objects.h"

namespace kernel {

// Win32 allows up to 64 handles in one wait; the loader waits for 3.
inline constexpr int kMaxWaitObjects = 8;

enum class ThreadState : std::uint8_t {
  kSuspended,  // created suspended, not resumed yet
  kReady,      // in a ready queue
  kRunning,    // the current thread
  kWaiting,    // in a wait or a sleep
  kEnded,      // its routine returned; kept for the exit code while a handle is open
};

using ThreadRoutine = unsigned (*)(void* argument);

struct Thread : Waitable {
  std::uint32_t savedSp = 0;  // while not running: where kernel_switch_context left its registers
  ThreadState state = ThreadState::kSuspended;
  int level = 0;              // the scheduler's priority level (scheduler.h)
  Thread* readyNext = nullptr;
  std::uint32_t id = 0;
  std::uint32_t suspendCount = 0;
  std::uint32_t exitCode = 0;
  std::uint32_t lastError = 0;
  bool handleOpen = false;    // a thread without handle frees its slot when it ends
  int trapNesting = 0;        // traps active on this thread's stack (scheduler.h)
  ThreadRoutine routine = nullptr;
  void* argument = nullptr;
  int stackSlot = -1;         // its stack in the pool, -1 for a stack the kernel did not give
  struct GuardRecord* guard = nullptr;  // the innermost fault guard, on this thread's stack
  bool idlePolling = false;   // paused in a Sleep(0) (idle_poll.h) ...
  std::uint32_t pollsSeen = UINT32_MAX;  // ... and the activity its last Sleep(0) had seen

  // The wait in progress.
  WaitBlock blocks[kMaxWaitObjects];
  int blockCount = 0;
  bool timed = false;
  std::uint32_t deadline = 0;    // tick count at which a timed wait ends
  std::uint32_t waitResult = 0;  // what the wait returns once it ended
};

}  // namespace kernel
