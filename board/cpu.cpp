#include "board/cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "board/event_loop.h"
#include "board/pic.h"
#include "board/x86_arch.h"

namespace board {

namespace {

constexpr std::uint32_t kPageSize = 0x1000;
constexpr std::uint8_t kBytesPerWord = 4;

// The return stub's page: "cli; hlt", then back to the hlt should anything
// wake it. The rest of the page stays zero.
constexpr std::uint8_t kReturnStub[] = {
    0xFA,        // cli
    0xF4,        // hlt
    0xEB, 0xFD,  // jmp short to the hlt
};

struct StopRow {
  CpuStop stop;
  const char* name;
  PowerEnd end;  // how the power-on ends when the image's run stops so
};
// A fault has no handler to go to (see cpu.h): shutdown, which resets the
// board as a triple fault does. A stop from outside ends the board for good.
constexpr StopRow kStops[] = {
    {CpuStop::kHalted, "halted", PowerEnd::kHalted},
    {CpuStop::kReturned, "returned", PowerEnd::kHalted},
    {CpuStop::kFault, "fault", PowerEnd::kReset},
    {CpuStop::kStopRequested, "stop-requested", PowerEnd::kHalted},
    {CpuStop::kBudgetSpent, "budget-spent", PowerEnd::kHalted},
};

CpuSupervisor* supervisor = nullptr;  // process-wide, see X86Cpu::SetSupervisor



const StopRow& RowOf(CpuStop stop) {
  for (const StopRow& row : kStops) {
    if (row.stop == stop) return row;
  }
  return kStops[0];
}

// Exception vectors a firmware can raise, for the fault text.
struct VectorName {
  std::uint32_t vector;
  const char* name;
};
constexpr VectorName kVectorNames[] = {
    {0, "divide error"},       {1, "debug"},
    {3, "breakpoint"},         {4, "overflow"},
    {5, "bound range"},        {6, "invalid opcode"},
    {7, "no math coprocessor"}, {8, "double fault"},
    {10, "invalid TSS"},       {11, "segment not present"},
    {12, "stack fault"},       {13, "general protection"},
    {14, "page fault"},        {16, "math fault"},
    {17, "alignment check"},
};

}  // namespace

std::string ExceptionText(std::uint32_t vector) {
  char text[64];
  const char* name = "interrupt instruction";  // no exception has it: an INT n
  for (const VectorName& known : kVectorNames) {
    if (known.vector == vector) name = known.name;
  }
  std::snprintf(text, sizeof text, "exception %u (%s)", vector, name);
  return text;
}

namespace {

const char* AccessText(int type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED: return "read of unmapped address";
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped address";
    case UC_MEM_FETCH_UNMAPPED: return "fetch from unmapped address";
    case UC_MEM_WRITE_PROT: return "write to read-only address";
    case UC_MEM_READ_PROT: return "read of protected address";
    case UC_MEM_FETCH_PROT: return "fetch from non-executable address";
    default: return "bad access to address";
  }
}

std::string AtText(std::string text, std::uint32_t address, std::uint32_t eip) {
  char where[48];
  std::snprintf(where, sizeof where, " %08X at EIP %08X", address, eip);
  return text + where;
}

constexpr int kRegisterIds[] = {UC_X86_REG_EIP, UC_X86_REG_ESP, UC_X86_REG_EFLAGS};

// The emulator's name of each CpuRegister, in that enum's order.
constexpr int kDebugRegisterIds[] = {
    UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
    UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI,
    UC_X86_REG_EIP, UC_X86_REG_EFLAGS,
    UC_X86_REG_CS, UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_FS, UC_X86_REG_GS,
    UC_X86_REG_FPCW, UC_X86_REG_FPSW, UC_X86_REG_FPTAG,
};
constexpr int kFpuStackIds[kFpuStackRegisters] = {
    UC_X86_REG_FP0, UC_X86_REG_FP1, UC_X86_REG_FP2, UC_X86_REG_FP3,
    UC_X86_REG_FP4, UC_X86_REG_FP5, UC_X86_REG_FP6, UC_X86_REG_FP7,
};

bool IsSegment(CpuRegister reg) { return reg >= CpuRegister::kCs && reg <= CpuRegister::kGs; }

bool Overlaps(std::uint64_t a, std::uint64_t aLength, std::uint64_t b, std::uint64_t bLength) {
  return a < b + bLength && b < a + aLength;
}

bool Watches(WatchKind kind, bool write) {
  return kind == WatchKind::kAccess || (kind == WatchKind::kWrite) == write;
}

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) {
    throw std::runtime_error(std::string("x86 processor: ") + what + ": " + uc_strerror(err));
  }
}

}  // namespace

// The emulator's callbacks; each hands over to the processor object.
struct CpuHooks {
  static std::uint32_t In(uc_engine* uc, std::uint32_t port, int size, void* self) {
    auto* cpu = static_cast<X86Cpu*>(self);
    const std::uint32_t value = cpu->PortCycle(false, static_cast<std::uint16_t>(port), size, 0);
    if (!TakeDeviceFault(uc, cpu)) TakeStopRequest(cpu);
    return value;
  }
  static void Out(uc_engine* uc, std::uint32_t port, int size, std::uint32_t value, void* self) {
    auto* cpu = static_cast<X86Cpu*>(self);
    cpu->PortCycle(true, static_cast<std::uint16_t>(port), size, value);
    if (!TakeDeviceFault(uc, cpu)) TakeStopRequest(cpu);
  }
  // A device that faulted the cycle: the divide error it stands for, taken
  // as the engine's own exceptions are.
  static bool TakeDeviceFault(uc_engine* uc, X86Cpu* cpu) {
    if (!cpu->deviceFault_) return false;
    cpu->deviceFault_ = false;
    Interrupt(uc, x86::kDivideError, cpu);
    return true;
  }
  // Before every block, and after every port cycle: a device the firmware
  // just talked to (the services' reset) stops the run at that instruction.
  static bool TakeStopRequest(X86Cpu* cpu) {
    if (!cpu->stopRequested_.exchange(false)) return false;
    cpu->StopWith(CpuStop::kStopRequested, "");
    return true;
  }
  static void Block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self) {
    auto* cpu = static_cast<X86Cpu*>(self);
    if (TakeStopRequest(cpu)) return;
    const auto start = static_cast<std::uint32_t>(address);
    if (InterruptWaits(cpu, start)) {
      cpu->interruptWindow_ = true;
      uc_emu_stop(uc);
      return;
    }
    if (cpu->time_ != nullptr) {
      // The round runs where every register is settled, before this block;
      // the block is charged only once it is sure to run.
      if (!cpu->stepping_ && cpu->time_->RoundDue()) {
        cpu->roundWindow_ = true;
        uc_emu_stop(uc);
        return;
      }
      cpu->time_->Block(size);
    }
    cpu->blockEnd_ = start + size;
    if (cpu->blockBudget_ != 0 && ++cpu->blocksRun_ > cpu->blockBudget_) {
      cpu->StopWith(CpuStop::kBudgetSpent, "");
    }
  }
  // Whether a request may be deliverable before the block at start. Cheap
  // unless the controller's output changed: most blocks see one flag.
  static bool InterruptWaits(X86Cpu* cpu, std::uint32_t start) {
    if (cpu->pic_ == nullptr || cpu->stepping_ || !cpu->requestChanged_.load(std::memory_order_relaxed)) {
      return false;
    }
    if ((cpu->Read(X86Cpu::Register::kEflags) & X86Cpu::kInterruptFlag) == 0) return false;
    // STI holds interrupts off for one more instruction, and the engine ends
    // a block at each STI: the block straight after one is that instruction.
    std::uint8_t previous = 0;
    const bool afterSti = start == cpu->blockEnd_ && start != 0 && cpu->ReadMemory(start - 1, {&previous, 1}) &&
                          previous == x86::kOpcodeSti;
    return !afterSti;
  }
  static void Interrupt(uc_engine* uc, std::uint32_t vector, void* self) {
    auto* cpu = static_cast<X86Cpu*>(self);
    if (cpu->DescriptorTableLoaded()) {
      // Entered between runs of the engine, where every register is settled.
      cpu->reportedException_ = cpu->ReportedException(vector, cpu->Read(X86Cpu::Register::kEip));
      uc_emu_stop(uc);
      return;
    }
    char at[32];
    std::snprintf(at, sizeof at, " at EIP %08X", cpu->Read(X86Cpu::Register::kEip));
    cpu->StopWith(CpuStop::kFault, ExceptionText(vector) + at);
    cpu->stopVector_ = vector;
  }
  // Only on a breakpoint's address (each has a hook bounded to it).
  static void Breakpoint(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    auto* cpu = static_cast<X86Cpu*>(self);
    if (cpu->passBreakpointAt_ == address) {
      cpu->passBreakpointAt_.reset();
      return;
    }
    cpu->StopWith(CpuStop::kStopRequested, "");
    cpu->debugStop_ = DebugStop::kBreakpoint;
  }
  // Before every instruction while watchpoints exist: the access seen during
  // the previous one stops the run here, after it, as a debug trap would.
  static void AfterWatchedAccess(uc_engine*, std::uint64_t, std::uint32_t, void* self) {
    auto* cpu = static_cast<X86Cpu*>(self);
    if (!cpu->watchHit_) return;
    cpu->StopWith(CpuStop::kStopRequested, "");
    cpu->debugStop_ = DebugStop::kWatchpoint;
  }
  static void WatchedAccess(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                            void* self) {
    auto* cpu = static_cast<X86Cpu*>(self);
    if (cpu->watchHit_) return;  // the first one an instruction touches is reported
    const bool write = type == UC_MEM_WRITE;
    for (const X86Cpu::Watchpoint& watch : cpu->watchpoints_) {
      if (Watches(watch.kind, write) && Overlaps(address, static_cast<std::uint64_t>(size), watch.address,
                                                 watch.length)) {
        cpu->watchHit_ = watch;
        return;
      }
    }
  }
  static bool BadAccess(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t,
                        void* self) {
    auto* cpu = static_cast<X86Cpu*>(self);
    cpu->StopWith(CpuStop::kFault, AtText(AccessText(type), static_cast<std::uint32_t>(address),
                                          cpu->Read(X86Cpu::Register::kEip)));
    return false;  // not fixed up: the emulator ends the run
  }
};

const char* CpuStopName(CpuStop stop) { return RowOf(stop).name; }

PowerEnd PowerEndOfStop(CpuStop stop) { return RowOf(stop).end; }

std::string StopCause(const CpuRunResult& result, std::string_view program) {
  const std::string who(program);
  switch (result.stop) {
    case CpuStop::kHalted:
      // A HLT ends the run only when nothing can wake it; IF tells whether
      // the program gave up on interrupts or waited for one that never comes.
      return who + (result.interruptsEnabled ? " halted with interrupts enabled" : " halted");
    case CpuStop::kReturned:
      return who + " returned from its entry";
    case CpuStop::kFault:
      return "processor shutdown: " + result.detail;  // no handler: as a triple fault
    case CpuStop::kStopRequested:
    case CpuStop::kBudgetSpent:
      return who + " stopped: " + CpuStopName(result.stop);
  }
  return who + " stopped";
}

X86Cpu::X86Cpu(Ram& ram, IoBus& bus) : ram_(ram), bus_(bus) {
  Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "open");  // protected mode, flat segments
  try {
    Setup();
  } catch (...) {
    uc_close(uc_);
    throw;
  }
}

void X86Cpu::Setup() {
  Check(uc_mem_map_ptr(uc_, 0, ram_.Size(), UC_PROT_ALL, ram_.Data()), "map RAM");
  Check(uc_mem_map(uc_, kReturnStubAddress, kPageSize, UC_PROT_READ | UC_PROT_EXEC), "map stub");
  Check(uc_mem_write(uc_, kReturnStubAddress, kReturnStub, sizeof kReturnStub), "write stub");
  // No IDT until the guest loads one: exceptions end the run (see cpu.h).
  const uc_x86_mmr noTable{};
  Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &noTable), "clear IDT");
  // No stop addresses: only HLT, a fault or the block hook end a run.
  Check(uc_ctl_exits_enable(uc_), "disable stop address");

  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&CpuHooks::In), this, 1, 0,
                    UC_X86_INS_IN),
        "hook IN");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(&CpuHooks::Out), this, 1, 0,
                    UC_X86_INS_OUT),
        "hook OUT");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&CpuHooks::Block), this, 1, 0),
        "hook blocks");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&CpuHooks::Interrupt), this, 1,
                    0),
        "hook exceptions");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&CpuHooks::BadAccess),
                    this, 1, 0),
        "hook bad accesses");
}

X86Cpu::~X86Cpu() {
  if (pic_ != nullptr) pic_->SetOutputListener({});
  if (uc_ != nullptr) uc_close(uc_);
}

void X86Cpu::ConnectInterruptController(PicPair& pic) {
  pic_ = &pic;
  pic.SetOutputListener([this] { InterruptRequestChanged(); });
  requestChanged_ = true;  // whatever it asserts already
}

void X86Cpu::InterruptRequestChanged() {
  requestChanged_ = true;
  // Through the lock: a HLT between its look at the controller and its wait
  // still gets the wake-up.
  { std::lock_guard hold(waitLock_); }
  waitWake_.notify_all();
  // A driven halt waits in the loop: a request from another thread must end
  // that wait; one its own rounds raised it sees when the round ends.
  if (time_ != nullptr && waiting_.load() && !EventLoop::InRound()) time_->Wake();
}

void X86Cpu::DriveBoardTime(Clock& clock, EventLoop& loop, TimeDrive drive) {
  time_ = std::make_unique<ProcessorTime>(clock, loop, drive);
}


bool X86Cpu::CallWithStack(std::uint32_t entry, std::uint32_t stackTop, std::uint32_t argument,
                           bool interruptsEnabled) {
  Write(Register::kEsp, stackTop);
  if (!Push(argument) || !Push(kReturnStubAddress)) return false;
  Write(Register::kEip, entry);
  const std::uint32_t flags = Read(Register::kEflags);
  Write(Register::kEflags, interruptsEnabled ? flags | kInterruptFlag : flags & ~kInterruptFlag);
  return true;
}

bool X86Cpu::Push(std::uint32_t value) {
  const std::uint32_t esp = Read(Register::kEsp) - kBytesPerWord;
  std::uint8_t* at = ram_.At(esp, kBytesPerWord);
  if (at == nullptr) return false;
  for (int i = 0; i < kBytesPerWord; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  Write(Register::kEsp, esp);
  return true;
}

void X86Cpu::SetSupervisor(CpuSupervisor* next) { supervisor = next; }

CpuRunResult X86Cpu::Run(std::uint64_t blockBudget) {
  if (supervisor != nullptr) return supervisor->Supervise(*this);
  return Execute(blockBudget);
}

CpuRunResult X86Cpu::Execute(std::uint64_t blockBudget) { return Start(blockBudget, 0); }

// Range by range, not the engine's whole-cache flush: that one clears its
// entire code buffer, a gigabyte here, which takes seconds the first time.
void X86Cpu::DropTranslations() {
  Check(uc_ctl_remove_cache(uc_, 0, ram_.Size()), "drop translations");
  Check(uc_ctl_remove_cache(uc_, kReturnStubAddress, std::uint64_t{kReturnStubAddress} + kPageSize),
        "drop translations");
}

CpuRunResult X86Cpu::Step() {
  // The emulator counts instructions with a hook of its own, which it adds
  // for a counted run and may drop after it: code translated while the hook
  // was not there would run on uncounted.
  DropTranslations();
  // A run that ends by itself ended at a HLT or at the count; only the
  // instruction tells them apart.
  std::uint8_t opcode = 0;
  const bool atHalt = ReadMemory(Read(Register::kEip), {&opcode, 1}) && opcode == x86::kOpcodeHlt;
  CpuRunResult result = Start(0, 1);
  if ((result.stop == CpuStop::kHalted || result.stop == CpuStop::kReturned) && !atHalt) {
    result.stop = CpuStop::kStopRequested;
    result.debugStop = DebugStop::kStepped;
  }
  return result;
}

void X86Cpu::PassBreakpointAtEip() {
  const std::uint32_t eip = Read(Register::kEip);
  if (breakpoints_.contains(eip)) passBreakpointAt_ = eip;
}

CpuRunResult X86Cpu::Start(std::uint64_t blockBudget, std::size_t count) {
  if (time_ != nullptr) time_->TakeOver();
  blockBudget_ = blockBudget;
  blocksRun_ = 0;
  stopped_ = false;
  stopDetail_.clear();
  stopVector_.reset();
  debugStop_ = DebugStop::kNone;
  watchHit_.reset();
  stepping_ = count != 0;
  DropIdleWatchHooks();
  const auto err = static_cast<uc_err>(RunEngine(count));

  CpuRunResult result;
  result.eip = Read(Register::kEip);
  result.interruptsEnabled = (Read(Register::kEflags) & kInterruptFlag) != 0;
  if (stopped_) {
    result.stop = stopReason_;
    result.detail = stopDetail_;
    result.vector = stopVector_;
    result.debugStop = debugStop_;
  } else if (watchHit_) {
    // The watched access was the run's last instruction (a step, a HLT).
    result.stop = CpuStop::kStopRequested;
    result.debugStop = DebugStop::kWatchpoint;
  } else if (err == UC_ERR_INSN_INVALID) {
    // The emulator ends the run without raising the exception.
    char at[32];
    std::snprintf(at, sizeof at, " at EIP %08X", result.eip);
    result.stop = CpuStop::kFault;
    result.detail = ExceptionText(x86::kInvalidOpcode) + at;
    result.vector = x86::kInvalidOpcode;
  } else if (err != UC_ERR_OK) {
    result.stop = CpuStop::kFault;
    result.detail = uc_strerror(err);
  } else {
    // The emulator ends a run by itself only at HLT.
    result.stop = InReturnStub(result.eip) ? CpuStop::kReturned : CpuStop::kHalted;
  }
  if (result.debugStop == DebugStop::kWatchpoint && watchHit_) {
    result.watchAddress = watchHit_->address;
    result.watchKind = watchHit_->kind;
  }
  return result;
}

bool X86Cpu::InReturnStub(std::uint32_t eip) { return eip - kReturnStubAddress < kPageSize; }

void X86Cpu::RequestStop() {
  stopRequested_ = true;
  { std::lock_guard hold(waitLock_); }  // see InterruptRequestChanged
  waitWake_.notify_all();
  if (time_ != nullptr) time_->Wake();
}

void X86Cpu::EndRun(CpuStop stop, std::string detail) {
  stopped_ = true;
  stopReason_ = stop;
  stopDetail_ = std::move(detail);
}

void X86Cpu::StopWith(CpuStop stop, std::string detail) {
  EndRun(stop, std::move(detail));
  uc_emu_stop(uc_);
}

// The bus moves bytes (and words a device reads as one). Wider cycles are
// split as an 8-bit ISA bus splits them: consecutive ports, low byte first.
std::uint32_t X86Cpu::PortCycle(bool write, std::uint16_t port, int size, std::uint32_t value) {
  const DeviceFaultScope faults(*this);
  if (time_ != nullptr) time_->PortCycle();
  const auto next = [port](int by) { return static_cast<std::uint16_t>(port + by); };
  if (write) {
    for (int i = 0; i < size; ++i) bus_.Write8(next(i), static_cast<std::uint8_t>(value >> (8 * i)));
    return 0;
  }
  switch (size) {
    case 1: return bus_.Read8(port);
    case 2: return bus_.Read16(port);
    default: return bus_.Read16(port) | (static_cast<std::uint32_t>(bus_.Read16(next(2))) << 16);
  }
}

std::uint32_t X86Cpu::Read(Register reg) const {
  std::uint32_t value = 0;
  uc_reg_read(uc_, kRegisterIds[static_cast<int>(reg)], &value);
  return value;
}

void X86Cpu::Write(Register reg, std::uint32_t value) {
  uc_reg_write(uc_, kRegisterIds[static_cast<int>(reg)], &value);
}

std::uint32_t X86Cpu::ReadRegister(CpuRegister reg) const {
  std::uint32_t value = 0;
  uc_reg_read(uc_, kDebugRegisterIds[static_cast<int>(reg)], &value);
  return value;
}

bool X86Cpu::WriteRegister(CpuRegister reg, std::uint32_t value) {
  // Loading a selector would look it up in a descriptor table the flat
  // world does not have.
  if (IsSegment(reg)) return value == ReadRegister(reg);
  return uc_reg_write(uc_, kDebugRegisterIds[static_cast<int>(reg)], &value) == UC_ERR_OK;
}

std::array<std::uint8_t, kFpuRegisterBytes> X86Cpu::ReadFpuRegister(int index) const {
  std::array<std::uint8_t, kFpuRegisterBytes> bytes{};
  if (index < 0 || index >= kFpuStackRegisters) return bytes;
  // The emulator stores the 64-bit mantissa, then the 16-bit sign and exponent:
  // the register's own little-endian layout.
  std::uint8_t raw[16] = {};
  uc_reg_read(uc_, kFpuStackIds[index], raw);
  std::memcpy(bytes.data(), raw, bytes.size());
  return bytes;
}

bool X86Cpu::ReadMemory(std::uint32_t address, std::span<std::uint8_t> out) const {
  if (out.empty()) return true;
  if (std::uint64_t{address} + out.size() > (std::uint64_t{1} << 32)) return false;
  return uc_mem_read(uc_, address, out.data(), out.size()) == UC_ERR_OK;
}

bool X86Cpu::WriteMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  const std::uint64_t end = std::uint64_t{address} + bytes.size();
  if (end > (std::uint64_t{1} << 32)) return false;
  // The return stub is the board's ROM: the processor cannot write it, nor can a debugger.
  if (Overlaps(address, bytes.size(), kReturnStubAddress, kPageSize)) return false;
  if (uc_mem_write(uc_, address, bytes.data(), bytes.size()) != UC_ERR_OK) return false;
  uc_ctl_remove_cache(uc_, address, end);
  return true;
}

// Hooks are woven into code as it is translated: code translated before a
// hook came (or went) must be translated again. A breakpoint's hook touches
// the blocks holding its one address; the watchpoints' hooks touch all code.
void X86Cpu::DropTranslationsAt(std::uint32_t address) {
  uc_ctl_remove_cache(uc_, address, std::uint64_t{address} + 1);
}

bool X86Cpu::AddBreakpoint(std::uint32_t address) {
  if (breakpoints_.contains(address)) return false;
  uc_hook hook = 0;
  if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&CpuHooks::Breakpoint), this, address,
                  address) != UC_ERR_OK) {
    return false;
  }
  breakpoints_[address] = hook;
  DropTranslationsAt(address);
  return true;
}

bool X86Cpu::RemoveBreakpoint(std::uint32_t address) {
  const auto found = breakpoints_.find(address);
  if (found == breakpoints_.end()) return false;
  uc_hook_del(uc_, found->second);
  breakpoints_.erase(found);
  DropTranslationsAt(address);
  return true;
}

bool X86Cpu::AddWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  if (length == 0 || std::uint64_t{address} + length > (std::uint64_t{1} << 32)) return false;
  if (!InstallWatchHooks()) return false;
  watchpoints_.push_back({address, length, kind});
  return true;
}

bool X86Cpu::RemoveWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  const auto found = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& watch) {
    return watch.address == address && watch.length == length && watch.kind == kind;
  });
  if (found == watchpoints_.end()) return false;
  // The hooks stay until the next run: a debugger takes its watchpoints out
  // at every stop and puts them back to resume, and each change of hooks
  // costs a translation of all code.
  watchpoints_.erase(found);
  return true;
}

// Every memory access and every instruction, checked against the list.
bool X86Cpu::InstallWatchHooks() {
  if (watchAccessHook_ != 0) return true;
  uc_hook access = 0;
  if (uc_hook_add(uc_, &access, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                  reinterpret_cast<void*>(&CpuHooks::WatchedAccess), this, 1, 0) != UC_ERR_OK) {
    return false;
  }
  uc_hook stop = 0;
  if (uc_hook_add(uc_, &stop, UC_HOOK_CODE, reinterpret_cast<void*>(&CpuHooks::AfterWatchedAccess), this, 1, 0) !=
      UC_ERR_OK) {
    uc_hook_del(uc_, access);
    return false;
  }
  watchAccessHook_ = access;
  watchStopHook_ = stop;
  DropTranslations();
  return true;
}

// Before a run: without watchpoints, the code runs at full speed again.
void X86Cpu::DropIdleWatchHooks() {
  if (!watchpoints_.empty() || watchAccessHook_ == 0) return;
  uc_hook_del(uc_, watchAccessHook_);
  uc_hook_del(uc_, watchStopHook_);
  watchAccessHook_ = 0;
  watchStopHook_ = 0;
  DropTranslations();
}

void X86Cpu::RemoveAllBreakpointsAndWatchpoints() {
  while (!breakpoints_.empty()) (void)RemoveBreakpoint(breakpoints_.begin()->first);
  while (!watchpoints_.empty()) {
    const Watchpoint watch = watchpoints_.back();
    (void)RemoveWatchpoint(watch.address, watch.length, watch.kind);
  }
}

std::uint32_t X86Cpu::Eip() const { return Read(Register::kEip); }
std::uint32_t X86Cpu::Esp() const { return Read(Register::kEsp); }
std::uint32_t X86Cpu::Eflags() const { return Read(Register::kEflags); }

}  // namespace board
