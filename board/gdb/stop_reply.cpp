#include "board/gdb/stop_reply.h"

#include "board/gdb/hex.h"

namespace board::gdb {
namespace {

// Exception vectors and the signal each raises, as a protected-mode kernel
// maps them for a program; a vector not listed (INT n, no descriptor table)
// is a protection fault.
struct VectorSignal {
  std::uint32_t vector;
  Signal signal;
};
constexpr VectorSignal kVectorSignals[] = {
    {0, Signal::kArithmetic},   // divide error
    {1, Signal::kTrap},         // debug
    {3, Signal::kTrap},         // breakpoint (INT3)
    {4, Signal::kSegment},      // overflow (INTO)
    {5, Signal::kSegment},      // bound range
    {6, Signal::kIllegal},      // invalid opcode
    {7, Signal::kSegment},      // no math coprocessor
    {12, Signal::kBus},         // stack fault
    {13, Signal::kSegment},     // general protection
    {14, Signal::kSegment},     // page fault
    {16, Signal::kArithmetic},  // x87 math fault
    {17, Signal::kBus},         // alignment check
    {19, Signal::kArithmetic},  // SIMD floating point
};

constexpr char kThreadField[] = "thread:1;";  // the board's one processor is thread 1

void AppendSignal(std::string& out, char kind, Signal signal) {
  out.push_back(kind);
  AppendHexByte(out, static_cast<std::uint8_t>(signal));
}

const char* WatchField(WatchKind kind) {
  switch (kind) {
    case WatchKind::kWrite: return "watch:";
    case WatchKind::kRead: return "rwatch:";
    case WatchKind::kAccess: return "awatch:";
  }
  return "watch:";
}

}  // namespace

Signal SignalOfFault(const CpuRunResult& result) {
  if (!result.vector) return Signal::kSegment;  // a bad memory access
  for (const VectorSignal& row : kVectorSignals) {
    if (row.vector == *result.vector) return row.signal;
  }
  return Signal::kSegment;
}

std::string SignalStopReply(Signal signal) {
  std::string reply;
  AppendSignal(reply, 'T', signal);
  reply += kThreadField;
  return reply;
}

std::string StopReply(const CpuRunResult& result, BreakKind breakKind) {
  std::string reply;
  if (result.stop == CpuStop::kFault) return SignalStopReply(SignalOfFault(result));
  switch (result.debugStop) {
    case DebugStop::kNone:
      return SignalStopReply(result.stop == CpuStop::kStopRequested ? Signal::kInterrupt : Signal::kTrap);
    case DebugStop::kBreakpoint:
      AppendSignal(reply, 'T', Signal::kTrap);
      reply += breakKind == BreakKind::kSoftware ? "swbreak:;" : "hwbreak:;";
      break;
    case DebugStop::kWatchpoint:
      AppendSignal(reply, 'T', Signal::kTrap);
      reply += WatchField(result.watchKind);
      AppendHexNumber(reply, result.watchAddress);
      reply += ';';
      break;
    case DebugStop::kStepped:
      AppendSignal(reply, 'T', Signal::kTrap);
      break;
  }
  reply += kThreadField;
  return reply;
}

std::string ExitReply(PowerEnd end) {
  // A halted image ended as a program that exits; any other end takes the
  // board away under the client, as a kill would.
  if (end == PowerEnd::kHalted) return "W00";
  return ExitReplyForSignal(Signal::kKill);
}

std::string ExitReplyForSignal(Signal signal) {
  std::string reply;
  AppendSignal(reply, 'X', signal);
  return reply;
}

}  // namespace board::gdb
