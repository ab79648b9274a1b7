// What the client is told when the processor stops: a stop reply with the
// signal the stop stands for and, for a breakpoint or watchpoint, which kind
// it was; an exit reply when the power-on ends under it.
#pragma once

#include <cstdint>
#include <string>

#include "board/cpu.h"
#include "board/power.h"

namespace board::gdb {

// Signal numbers of the remote protocol (its own numbering, not the host's).
enum class Signal : std::uint8_t {
  kInterrupt = 2,   // SIGINT: the user's Ctrl-C
  kIllegal = 4,     // SIGILL
  kTrap = 5,        // SIGTRAP: breakpoints, watchpoints, steps, the first stop
  kArithmetic = 8,  // SIGFPE
  kKill = 9,        // SIGKILL: the board reset under the debugger
  kBus = 10,        // SIGBUS
  kSegment = 11,    // SIGSEGV
};

// The signal a fault raises: from its exception vector, or a memory fault
// when the processor stopped at a bad access.
[[nodiscard]] Signal SignalOfFault(const CpuRunResult& result);

// How a breakpoint at an address was set: reported back as the stop's reason.
enum class BreakKind : std::uint8_t { kSoftware, kHardware };

// "T05swbreak:;thread:1;" and the like, for a stop the session goes on from.
[[nodiscard]] std::string StopReply(const CpuRunResult& result, BreakKind breakKind);
[[nodiscard]] std::string SignalStopReply(Signal signal);

// "W00" or "X09": the power-on ends this way while the client waits.
[[nodiscard]] std::string ExitReply(PowerEnd end);
[[nodiscard]] std::string ExitReplyForSignal(Signal signal);

}  // namespace board::gdb
