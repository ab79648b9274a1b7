#include "ports/board32/kernel_start.h"

#include "ports/board32/cpu_ops.h"
#include "ports/board32/descriptors.h"
#include "ports/board32/pic.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/threads.h"
#include "ports/board32/ticks.h"

namespace kernel {
namespace {

// The idle thread only halts, the timer let sleep up to the next timed
// wait's end; an interrupt wakes it and the way out of the trap switches to
// whatever the interrupt made ready.
constexpr std::uint32_t kIdleStackBytes = 4096;
alignas(16) constinit std::uint8_t idleStack[kIdleStackBytes] = {};
constinit Thread idle = {};

unsigned IdleRoutine(void*) {
  for (;;) {
    (void)SaveFlagsCli();
    TimerIdle();
    EnableAndHalt();
  }
}

}  // namespace

void KernelStart(const KernelMemory& memory) {
  (void)SaveFlagsCli();
  LoadDescriptorTables();
  InitPics();
  SetStackRegion(memory.stackRegionBase, memory.stackRegionSize);
  idle.kind = Kind::kThread;
  idle.routine = &IdleRoutine;
  StartScheduler(AdoptFirstThread(), &idle, reinterpret_cast<std::uint32_t>(idleStack + kIdleStackBytes));
  StartTimer();
  asm volatile("sti" : : : "memory");
}

}  // namespace kernel
