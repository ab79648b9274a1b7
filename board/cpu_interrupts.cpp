// The board's processor's run loop around the engine, and how it enters a
// handler through the guest's IDT and waits in a HLT. The engine only
// reports events; everything here runs between its runs, where every
// register is settled.
#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>
#include <span>
#include <vector>

#include "board/clock.h"
#include "board/cpu.h"
#include "board/cpu_engine_faults.h"
#include "board/pic.h"
#include "board/x86_arch.h"

namespace board {
namespace {

// The instructions that raise an interrupt of their own (as opposed to a
// fault): the engine ends its block at each and reports the vector with EIP
// already past it.
struct SoftwareInterrupt {
  std::uint8_t opcode;
  std::uint32_t length;
  std::optional<std::uint32_t> vector;  // fixed by the opcode; none: the immediate byte
};
constexpr SoftwareInterrupt kSoftwareInterrupts[] = {
    {x86::kOpcodeIntImmediate, 2, std::nullopt},
    {x86::kOpcodeInt3, 1, x86::kBreakpoint},
    {x86::kOpcodeInto, 1, x86::kOverflow},
};

// The exception classes that decide whether a fault raised while reaching a
// handler becomes a double fault.
bool Contributory(std::uint32_t vector) {
  return vector == x86::kDivideError || (vector >= x86::kInvalidTss && vector <= x86::kGeneralProtection);
}
bool MakesDoubleFault(std::uint32_t first, std::uint32_t second) {
  if (Contributory(first)) return Contributory(second);
  return first == x86::kPageFault && (Contributory(second) || second == x86::kPageFault);
}

constexpr int kByteBits = 8;
constexpr int kWordBits = 16;
constexpr std::uint32_t kDescriptorHighDword = 4;  // access rights, base 31..16, limit 19..16

std::uint16_t WordAt(std::span<const std::uint8_t> bytes, std::uint32_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << kByteBits));
}
std::uint32_t DwordAt(std::span<const std::uint8_t> bytes, std::uint32_t at) {
  return WordAt(bytes, at) | (static_cast<std::uint32_t>(WordAt(bytes, at + 2)) << kWordBits);
}

struct Gate {
  std::uint32_t offset;
  std::uint16_t selector;
  std::uint8_t type;
  std::uint32_t dpl;
  bool present;
};

Gate DecodeGate(std::span<const std::uint8_t> bytes) {
  const std::uint8_t access = bytes[x86::kGateAccess];
  const std::uint32_t offsetHigh = WordAt(bytes, x86::kGateOffsetHigh);
  return {WordAt(bytes, x86::kGateOffsetLow) | (offsetHigh << kWordBits),
          WordAt(bytes, x86::kGateSelector), static_cast<std::uint8_t>(access & x86::kGateTypeMask),
          static_cast<std::uint32_t>((access & x86::kGateDplMask) >> x86::kGateDplShift),
          (access & x86::kGatePresent) != 0};
}

std::string Text(const char* format, std::uint32_t a, std::uint32_t b = 0) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

int X86Cpu::RunEngine(std::size_t count) {
  for (;;) {
    if (haltedAt_ && (*haltedAt_ != Read(Register::kEip) || stepping_)) haltedAt_.reset();
    if (haltedAt_) {
      if (!CanBeWoken()) return UC_ERR_OK;  // halted for good (a debugger cleared IF meanwhile)
      if (!(time_ != nullptr ? IdleUntilInterrupt() : WaitForInterrupt())) {
        EndRun(CpuStop::kStopRequested, "");
        return UC_ERR_OK;
      }
      if (!TakeExternalInterrupt()) return UC_ERR_OK;
      continue;  // in the handler, or halted still if the request went away
    }
    roundWindow_ = false;
    interruptWindow_ = false;
    reportedException_.reset();
    const uc_err err = uc_emu_start(uc_, Read(Register::kEip), 0, 0, count);
    if (stopVector_) (void)EngineFaultState::Instance().TakeErrorCode(uc_);  // the next fault is itself again
    if (stopped_ || watchHit_) return err;

    std::optional<Event> event = reportedException_;
    if (event && event->kind == EventKind::kException) {
      const std::uint32_t errorCode = EngineFaultState::Instance().TakeErrorCode(uc_);
      if (x86::HasErrorCode(event->vector)) event->errorCode = errorCode;
    }
    if (!event && err == UC_ERR_INSN_INVALID && DescriptorTableLoaded()) {
      // The engine ends the run at an invalid opcode instead of reporting it.
      const std::uint32_t at = Read(Register::kEip);
      event = Event{EventKind::kException, x86::kInvalidOpcode, at, at, std::nullopt};
    }
    if (event) {
      if (!TakeEvent(*event)) return UC_ERR_OK;
      if (stepping_) {
        // The step's instruction is done: it led into the handler.
        EndRun(CpuStop::kStopRequested, "");
        debugStop_ = DebugStop::kStepped;
        return UC_ERR_OK;
      }
      continue;
    }
    if (roundWindow_) {
      time_->RunRound();
      continue;  // the requests it raised are taken before the block it stopped
    }
    if (interruptWindow_) {
      if (!TakeExternalInterrupt()) return UC_ERR_OK;
      continue;
    }
    // Otherwise the engine stopped by itself: at a HLT, or at the step's count.
    const std::uint32_t eip = Read(Register::kEip);
    if (err != UC_ERR_OK || stepping_ || InReturnStub(eip) || !CanBeWoken()) return err;
    haltedAt_ = eip;
  }
}

bool X86Cpu::DescriptorTableLoaded() const {
  uc_x86_mmr idtr{};
  uc_reg_read(uc_, UC_X86_REG_IDTR, &idtr);
  return idtr.limit != 0;
}

X86Cpu::Event X86Cpu::ReportedException(std::uint32_t vector, std::uint32_t eip) const {
  // A fault points at its own instruction, inside the block that ran; only an
  // interrupt instruction, which ends its block, leaves EIP at the block's end.
  if (eip == blockEnd_) {
    for (const SoftwareInterrupt& form : kSoftwareInterrupts) {
      std::array<std::uint8_t, 2> bytes{};
      if (eip < form.length || !ReadMemory(eip - form.length, {bytes.data(), form.length})) continue;
      const std::uint32_t named = form.vector ? *form.vector : bytes[1];
      if (bytes[0] == form.opcode && named == vector) {
        return {EventKind::kSoftware, vector, eip, eip - form.length, std::nullopt};
      }
    }
  }
  return {EventKind::kException, vector, eip, eip, std::nullopt};
}

bool X86Cpu::TakeEvent(Event event) {
  const Event first = event;
  for (;;) {
    const Entry entry = EnterHandler(event);
    if (entry.entered) return true;
    std::string failure = entry.failure;
    if (entry.fault && event.kind == EventKind::kException && event.vector == x86::kDoubleFault) {
      failure = "triple fault: " + ExceptionText(entry.fault->vector) + " while entering the double fault handler";
    }
    if (!failure.empty()) {
      // The processor cannot go on: the shutdown a triple fault causes.
      EndRun(CpuStop::kFault, ExceptionText(first.vector) + Text(" at EIP %08X: ", first.restartEip) + failure);
      stopVector_ = first.vector;
      return false;
    }
    Event next = *entry.fault;
    if (event.kind == EventKind::kException && MakesDoubleFault(event.vector, next.vector)) {
      next.vector = x86::kDoubleFault;
      next.errorCode = 0;
    }
    event = next;
  }
}

X86Cpu::Entry X86Cpu::EnterHandler(const Event& event) {
  // A fault here points where the event came from; EXT says whether the
  // program itself (an INT n) asked for the handler.
  const std::uint32_t external = event.kind == EventKind::kSoftware ? 0 : x86::kErrorExternal;
  const auto fault = [&event](std::uint32_t vector, std::uint32_t errorCode) {
    Entry entry;
    entry.fault = Event{EventKind::kException, vector, event.restartEip, event.restartEip, errorCode};
    return entry;
  };
  const auto failure = [](std::string text) {
    Entry entry;
    entry.failure = std::move(text);
    return entry;
  };

  const std::uint32_t gateError = (event.vector << x86::kErrorIndexShift) | x86::kErrorIdt | external;
  uc_x86_mmr idtr{};
  uc_reg_read(uc_, UC_X86_REG_IDTR, &idtr);
  const std::uint32_t gateAt = event.vector * x86::kGateBytes;
  if (gateAt + x86::kGateBytes - 1 > idtr.limit) return fault(x86::kGeneralProtection, gateError);
  std::array<std::uint8_t, x86::kGateBytes> bytes{};
  const auto gateAddress = static_cast<std::uint32_t>(idtr.base + gateAt);
  if (!ReadMemory(gateAddress, bytes)) return failure(Text("the IDT's gate at %08X is not in memory", gateAddress));
  const Gate gate = DecodeGate(bytes);
  if (gate.type == x86::kGateTask || gate.type == x86::kGateInterrupt16 || gate.type == x86::kGateTrap16) {
    return failure(Text("gate type %u of vector %u is not modelled", gate.type, event.vector));
  }
  if (gate.type != x86::kGateInterrupt32 && gate.type != x86::kGateTrap32) {
    return fault(x86::kGeneralProtection, gateError);
  }
  const std::uint32_t cpl = ReadRegister(CpuRegister::kCs) & x86::kSelectorRplMask;
  if (event.kind == EventKind::kSoftware && gate.dpl < cpl) return fault(x86::kGeneralProtection, gateError);
  if (!gate.present) return fault(x86::kSegmentNotPresent, gateError);
  if (cpl != 0) return failure(Text("an interrupt at privilege level %u is not modelled", cpl));
  if (std::optional<Event> bad = CheckCodeSegment(gate.selector, event)) {
    Entry entry;
    entry.fault = bad;
    return entry;
  }

  const std::uint32_t eflags = Read(Register::kEflags);
  const std::uint32_t cs = ReadRegister(CpuRegister::kCs);
  std::vector<std::uint32_t> frame = {eflags, cs, event.returnEip};
  if (event.kind == EventKind::kException && event.errorCode) frame.push_back(*event.errorCode);
  const std::uint32_t esp = Read(Register::kEsp);
  const auto frameBytes = static_cast<std::uint32_t>(frame.size() * sizeof(std::uint32_t));
  if (esp < frameBytes || ram_.At(esp - frameBytes, frameBytes) == nullptr) {
    return failure(Text("the handler's stack at ESP %08X is not in RAM", esp));
  }
  const std::uint32_t target = gate.selector & ~static_cast<std::uint32_t>(x86::kSelectorRplMask);
  if (target != cs && uc_reg_write(uc_, UC_X86_REG_CS, &target) != UC_ERR_OK) {
    return fault(x86::kGeneralProtection, target | external);
  }
  for (const std::uint32_t word : frame) (void)Push(word);
  std::uint32_t entered = eflags & ~x86::kFlagsClearedOnEntry;
  if (gate.type == x86::kGateInterrupt32) entered &= ~x86::kFlagInterrupt;
  Write(Register::kEflags, entered);
  Write(Register::kEip, gate.offset);
  Entry entry;
  entry.entered = true;
  return entry;
}

// The checks a processor makes of the code segment a gate names.
std::optional<X86Cpu::Event> X86Cpu::CheckCodeSegment(std::uint16_t selector, const Event& event) const {
  const std::uint32_t external = event.kind == EventKind::kSoftware ? 0 : x86::kErrorExternal;
  const std::uint32_t named = (selector & (x86::kSelectorIndexMask | x86::kSelectorTableLdt)) | external;
  const auto fault = [&event](std::uint32_t vector, std::uint32_t errorCode) {
    return Event{EventKind::kException, vector, event.restartEip, event.restartEip, errorCode};
  };
  const std::uint32_t index = selector & x86::kSelectorIndexMask;
  if (index == 0 && (selector & x86::kSelectorTableLdt) == 0) return fault(x86::kGeneralProtection, external);
  uc_x86_mmr gdtr{};
  uc_reg_read(uc_, UC_X86_REG_GDTR, &gdtr);
  // No LDT is modelled: a selector into one names nothing.
  if ((selector & x86::kSelectorTableLdt) != 0 || index + x86::kDescriptorBytes - 1 > gdtr.limit) {
    return fault(x86::kGeneralProtection, named);
  }
  std::array<std::uint8_t, x86::kDescriptorBytes> bytes{};
  if (!ReadMemory(static_cast<std::uint32_t>(gdtr.base + index), bytes)) return fault(x86::kGeneralProtection, named);
  const std::uint32_t high = DwordAt(bytes, kDescriptorHighDword);
  constexpr std::uint32_t kCodeSegment = x86::kSegmentNonSystem | x86::kSegmentCode;
  const bool code = (high & kCodeSegment) == kCodeSegment;
  const std::uint32_t dpl = (high & x86::kDescriptorDplMask) >> x86::kDescriptorDplShift;
  if (!code || dpl != 0) return fault(x86::kGeneralProtection, named);
  if ((high & x86::kDescriptorPresent) == 0) return fault(x86::kSegmentNotPresent, named);
  return std::nullopt;
}

bool X86Cpu::CanBeWoken() const {
  return pic_ != nullptr && (Read(Register::kEflags) & kInterruptFlag) != 0 && DescriptorTableLoaded();
}

bool X86Cpu::TakeExternalInterrupt() {
  requestChanged_ = false;
  if (!CanBeWoken()) return true;
  const int vector = pic_->Acknowledge();
  // One of higher priority may already wait behind it; any later change
  // comes through the listener.
  if (pic_->HasRequest()) requestChanged_ = true;
  if (vector < 0) return true;
  const std::uint32_t eip = Read(Register::kEip);
  return TakeEvent({EventKind::kExternal, static_cast<std::uint32_t>(vector), eip, eip, std::nullopt});
}

bool X86Cpu::WaitForInterrupt() {
  // The code on the processor pauses here, as a host thread does in a sleep
  // (the speaker tells a beep's end by one).
  Clock::CountPause();
  std::unique_lock hold(waitLock_);
  const auto woken = [this] { return stopRequested_.load() || pic_->HasRequest(); };
  if (!woken()) {
    waiting_ = true;
    waitWake_.wait(hold, woken);
    waiting_ = false;
  }
  return !stopRequested_.exchange(false);
}

bool X86Cpu::IdleUntilInterrupt() {
  Clock::CountPause();  // as in WaitForInterrupt
  waiting_ = true;
  bool woken = true;
  for (;;) {
    if (stopRequested_.exchange(false)) {
      woken = false;
      break;
    }
    if (pic_->HasRequest()) break;
    time_->Idle();
  }
  waiting_ = false;
  return woken;
}

}  // namespace board
