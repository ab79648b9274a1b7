// The board's x86 processor: 32-bit protected mode with flat segments, the
// board's RAM at physical address 0, IN/OUT on the board's I/O bus. It
// starts with every selector 0 and empty descriptor tables (GDT and IDT,
// limit 0): enough for code that never reloads a segment, as the images the
// loader starts. IRET and the entry to a handler load CS through the GDT,
// so a guest that takes interrupts loads a GDT of its own first, as any
// protected-mode kernel does.
//
// Interrupts and exceptions go through the guest's IDT once it has loaded
// one, as a processor at privilege level 0 takes them: the gate (a 32-bit
// interrupt or trap gate) is read, EFLAGS, CS, EIP and, for the exceptions
// that have one, the error code are pushed, TF (and IF for an interrupt
// gate) cleared, and CS:EIP loaded from the gate. A fault raised while
// reaching a handler (a vector past the IDT's limit: #GP, a gate not
// present: #NP, a gate's selector that names no code segment) is taken in
// turn, or becomes a double fault where a processor makes one; a fault on
// the way to the double fault's handler ends the run as kFault, as the
// shutdown of a triple fault would. With no IDT (limit 0) an exception or
// INT n ends the run as kFault, as it always has: the images the loader
// starts never load one.
//
// External interrupts come from an 8259 pair given with
// ConnectInterruptController. The engine cannot be interrupted from outside,
// so a request is taken between blocks of code, while IF is set and an IDT
// is loaded (never right after STI, whose one-instruction shadow keeps
// "sti; hlt" from missing its wake-up). HLT with IF set then waits, without
// using the host's CPU, until the controller asserts a request, takes it and
// goes on after the HLT; with IF clear, or nothing to wake it, HLT ends the
// run as kHalted.
//
// Not modelled: privilege levels other than 0 (no stack switch, no TSS),
// task gates and 16-bit gates (reaching one ends the run as a fault),
// paging for the IDT and the handler's stack (both are taken as physical
// addresses), and a debugger's single step takes no external interrupt (as
// a debugger's step usually masks them).
//
// Board time: by default the board's clock follows the host, and the loop's
// own thread runs the devices' timed work. DriveBoardTime hands both to
// this processor (processor_time.h): board time then moves with the code
// it executes, a HLT waiting for an interrupt jumps it to the next timer,
// and the timers run on the processor's thread between blocks, before the
// interrupts they raise are taken. Its one call, before the first run:
//   cpu.ConnectInterruptController(board.Pic());
//   cpu.DriveBoardTime(board.Clock(), board.Loop(), {.pacing = Pacing::kHostLine});
//   cpu.Run();
// after which the clock stays driven and the loop has no thread of its own
// for the rest of the power-on: a later run (on any thread) drives it on.
//
// A debugger (the board program's --gdb) takes a run over through a
// CpuSupervisor and uses the debugging half of the interface: registers,
// memory, breakpoints, watchpoints and single steps. Without one, the run
// path has no hook beyond those it always had.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/device_fault.h"
#include "board/io_bus.h"
#include "board/power.h"
#include "board/processor_time.h"
#include "board/ram.h"

struct uc_struct;  // the emulator engine

namespace board {

class Clock;
class EventLoop;
class PicPair;

// What a watchpoint watches.
enum class WatchKind : std::uint8_t { kWrite, kRead, kAccess };

// Why Run() came back.
enum class CpuStop : std::uint8_t {
  kHalted,         // HLT with nothing to wake the processor (IF clear, no controller or no IDT)
  kReturned,       // the image returned from its entry (it halted in the return stub)
  kFault,          // an exception, a bad memory access or an invalid instruction
  kStopRequested,  // RequestStop()
  kBudgetSpent,    // the run's block budget was used up
};
[[nodiscard]] const char* CpuStopName(CpuStop stop);
// How a fault's text names an exception: "exception 13 (general protection)".
[[nodiscard]] std::string ExceptionText(std::uint32_t vector);

// Which of a debugger's stops a kStopRequested is (kNone: a RequestStop()).
enum class DebugStop : std::uint8_t {
  kNone,
  kBreakpoint,  // before the instruction at a breakpoint's address
  kWatchpoint,  // after the instruction that touched a watched range
  kStepped,     // one instruction done
};

struct CpuRunResult {
  CpuStop stop = CpuStop::kHalted;
  std::uint32_t eip = 0;           // where execution stopped (after a HLT: the next instruction)
  bool interruptsEnabled = false;  // EFLAGS.IF at the stop
  std::string detail;              // for a fault: what went wrong, and where
  std::optional<std::uint32_t> vector;  // for a fault raised as an exception: its vector
  DebugStop debugStop = DebugStop::kNone;
  std::uint32_t watchAddress = 0;       // for kWatchpoint: the watched range's start ...
  WatchKind watchKind = WatchKind::kWrite;  // ... and what it watches
};

class X86Cpu;

// Takes over every run of the processors of this process (see SetSupervisor).
class CpuSupervisor {
 public:
  virtual ~CpuSupervisor() = default;
  // Runs cpu from a started image's first instruction to its final stop.
  virtual CpuRunResult Supervise(X86Cpu& cpu) = 0;
};

// The registers a debugger sees, in the processor's own numbering for the
// general ones (the order of the ModR/M register field).
enum class CpuRegister : std::uint8_t {
  kEax, kEcx, kEdx, kEbx, kEsp, kEbp, kEsi, kEdi,
  kEip, kEflags,
  kCs, kSs, kDs, kEs, kFs, kGs,
  kFpuControl, kFpuStatus, kFpuTag,
};
inline constexpr int kFpuStackRegisters = 8;
inline constexpr int kFpuRegisterBytes = 10;  // 80-bit extended precision

// How a power-on ends when the processor running the image stops this way.
[[nodiscard]] PowerEnd PowerEndOfStop(CpuStop stop);
// What that end says as its cause: "<program> halted", "processor shutdown:
// <fault>", ... for the program ("image", "loader") that ran.
[[nodiscard]] std::string StopCause(const CpuRunResult& result, std::string_view program);

// A device that faults (board/device_fault.h) raises its divide error in the
// guest, at the IN or OUT that reached it.
class X86Cpu : private DeviceFaultTarget {
 public:
  // The return address pushed for an image's entry: a stub in a read-only
  // page at the top of the address space (where a PC keeps its firmware ROM),
  // "cli; hlt", so an image that returns halts the board instead of running
  // into whatever follows.
  static constexpr std::uint32_t kReturnStubAddress = 0xFFFFF000;
  static constexpr std::uint32_t kInterruptFlag = 0x200;  // EFLAGS.IF

  // Maps ram at physical 0 (shared, not copied). Code already in RAM is seen;
  // code the host rewrites later while this processor exists may not be.
  X86Cpu(Ram& ram, IoBus& bus);
  ~X86Cpu();  // leaves a connected controller without an output listener
  X86Cpu(const X86Cpu&) = delete;
  X86Cpu& operator=(const X86Cpu&) = delete;

  // What a "mov esp, stackTop; push argument; call entry" leaves: ESP is
  // stackTop - 8 with argument above kReturnStubAddress, EIP is entry, and IF
  // as given. False when the stack words do not land in RAM (the processor
  // would fault on the push).
  [[nodiscard]] bool CallWithStack(std::uint32_t entry, std::uint32_t stackTop,
                                   std::uint32_t argument, bool interruptsEnabled);

  // Executes from EIP until the processor stops (see CpuStop). blockBudget
  // counts straight-line blocks of code executed, 0 for no limit; a loop
  // spends at least one per iteration. A run can be continued by calling
  // Run() again after kStopRequested or kBudgetSpent.
  CpuRunResult Run(std::uint64_t blockBudget = 0);
  // From any thread: the running (or next) Run() stops at the next block;
  // from a device's port cycle, right after that IN or OUT; a HLT waiting
  // for an interrupt at once (the next Run() waits on).
  void RequestStop();

  // --- External interrupts ---
  // Takes interrupts from pic, which must outlive this processor. The
  // processor becomes the controller's output listener (a PicPair has one);
  // an owner that needs the listener too installs its own afterwards and
  // passes each call on to InterruptRequestChanged(). Before the first run.
  void ConnectInterruptController(PicPair& pic);
  // From any thread: the controller's output may have changed.
  void InterruptRequestChanged();
  // Whether a HLT is waiting for an interrupt now.
  [[nodiscard]] bool WaitingForInterrupt() const { return waiting_.load(); }

  // --- Board time --- (see above)
  // Before the first run; clock and loop must outlive this processor.
  void DriveBoardTime(Clock& clock, EventLoop& loop, TimeDrive drive = {});
  [[nodiscard]] bool DrivesBoardTime() const { return time_ != nullptr; }

  [[nodiscard]] std::uint32_t Eip() const;
  [[nodiscard]] std::uint32_t Esp() const;
  [[nodiscard]] std::uint32_t Eflags() const;

  // Process-wide: Run() hands every later run to supervisor (null: none).
  // The board program sets it in a power-on's process before the hand-over.
  static void SetSupervisor(CpuSupervisor* supervisor);

  // --- Debugging ---
  // Run() as it is without a supervisor; breakpoints and watchpoints stop it.
  CpuRunResult Execute(std::uint64_t blockBudget = 0);
  // Executes one instruction (an IN or OUT included).
  CpuRunResult Step();
  // The next Execute() or Step() does not stop at a breakpoint on its first
  // instruction: a debugger resuming where it stopped wants to move on.
  void PassBreakpointAtEip();

  [[nodiscard]] std::uint32_t ReadRegister(CpuRegister reg) const;
  // False when the processor refuses the value (a segment register in a flat
  // protected-mode world takes only the value it has).
  [[nodiscard]] bool WriteRegister(CpuRegister reg, std::uint32_t value);
  [[nodiscard]] std::array<std::uint8_t, kFpuRegisterBytes> ReadFpuRegister(int index) const;

  // Physical addresses. False when a byte of the range is not mapped; a
  // write also drops what was translated from the old bytes.
  [[nodiscard]] bool ReadMemory(std::uint32_t address, std::span<std::uint8_t> out) const;
  [[nodiscard]] bool WriteMemory(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // One breakpoint per address; adding one twice or removing a missing one is false.
  [[nodiscard]] bool AddBreakpoint(std::uint32_t address);
  [[nodiscard]] bool RemoveBreakpoint(std::uint32_t address);
  [[nodiscard]] bool AddWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  [[nodiscard]] bool RemoveWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void RemoveAllBreakpointsAndWatchpoints();

 private:
  enum class Register : std::uint8_t { kEip, kEsp, kEflags };

  friend struct CpuHooks;  // the emulator's callbacks, in cpu.cpp

  // Something that enters a handler through the IDT (cpu_interrupts.cpp).
  enum class EventKind : std::uint8_t {
    kExternal,   // from the interrupt controller
    kSoftware,   // INT n, INT3, INTO, INT1
    kException,  // a fault or trap of an instruction
  };
  struct Event {
    EventKind kind;
    std::uint32_t vector;
    std::uint32_t returnEip;   // pushed: where the handler's IRET goes back to
    std::uint32_t restartEip;  // where a fault raised while reaching the handler points
    std::optional<std::uint32_t> errorCode;
  };
  // How reaching a handler ended: entered, or a fault to take instead, or
  // something the model cannot go on from (the run ends as a fault).
  struct Entry {
    bool entered = false;
    std::optional<Event> fault;
    std::string failure;
  };

  struct Watchpoint {
    std::uint32_t address;
    std::uint32_t length;
    WatchKind kind;
  };

  // Every IN and OUT goes through here.
  std::uint32_t PortCycle(bool write, std::uint16_t port, int size, std::uint32_t value);
  void TakeDeviceFault() override { deviceFault_ = true; }
  void StopWith(CpuStop stop, std::string detail);  // from a hook: ends the engine's run too
  void EndRun(CpuStop stop, std::string detail);    // between the engine's runs
  CpuRunResult Start(std::uint64_t blockBudget, std::size_t instructionCount);
  void DropTranslationsAt(std::uint32_t address);
  bool InstallWatchHooks();
  void DropIdleWatchHooks();
  void Setup();  // memory map and callbacks of a fresh engine
  [[nodiscard]] std::uint32_t Read(Register reg) const;
  void Write(Register reg, std::uint32_t value);
  [[nodiscard]] bool Push(std::uint32_t value);
  [[nodiscard]] static bool InReturnStub(std::uint32_t eip);

  // --- The run loop and interrupt delivery (cpu_interrupts.cpp) ---
  [[nodiscard]] bool DescriptorTableLoaded() const;
  // An exception the engine reported at eip, as the event it is.
  [[nodiscard]] Event ReportedException(std::uint32_t vector, std::uint32_t eip) const;
  // Enters event's handler, taking the faults that raises in turn; false
  // when the run ended as a fault instead.
  bool TakeEvent(Event event);
  [[nodiscard]] Entry EnterHandler(const Event& event);
  [[nodiscard]] std::optional<Event> CheckCodeSegment(std::uint16_t selector, const Event& event) const;
  // Takes the controller's request if one is deliverable now; false when
  // the run ended as a fault instead.
  bool TakeExternalInterrupt();
  [[nodiscard]] bool CanBeWoken() const;  // IF set, a controller and an IDT
  // Waits until the controller asserts a request (true) or a stop is requested.
  bool WaitForInterrupt();
  // The same while this processor drives board time: the halt is board time
  // passing, timer to timer.
  bool IdleUntilInterrupt();
  // Runs the engine from EIP, taking events between its runs, until a stop;
  // the engine's error code of its last run.
  int RunEngine(std::size_t instructionCount);

  // Every translated block goes: hooks added since apply to all code.
  void DropTranslations();

  Ram& ram_;
  IoBus& bus_;
  uc_struct* uc_ = nullptr;
  std::atomic<bool> stopRequested_{false};
  bool deviceFault_ = false;  // a device faulted the port cycle now running

  // Interrupt delivery.
  PicPair* pic_ = nullptr;
  std::atomic<bool> requestChanged_{false};  // the controller's output changed since the last look
  mutable std::mutex waitLock_;              // for a HLT's wait ...
  std::condition_variable waitWake_;         // ... woken by a request or a stop
  std::atomic<bool> waiting_{false};
  std::optional<std::uint32_t> haltedAt_;    // EIP after the HLT the processor waits in (kept across a stop)
  bool stepping_ = false;                    // the run executes a counted number of instructions
  std::unique_ptr<ProcessorTime> time_;     // board time's driver, null while the host's clock is
  bool roundWindow_ = false;                 // a hook stopped the engine for the loop's round ...
  bool interruptWindow_ = false;             // ... or to take an interrupt ...
  std::optional<Event> reportedException_;   // ... or to enter an exception's handler
  std::uint32_t blockEnd_ = 0;               // where the block now running (or last run) ends
  std::uint64_t blockBudget_ = 0;
  std::uint64_t blocksRun_ = 0;
  bool stopped_ = false;  // a callback ended the current run ...
  CpuStop stopReason_ = CpuStop::kHalted;  // ... for this reason
  std::string stopDetail_;
  std::optional<std::uint32_t> stopVector_;
  DebugStop debugStop_ = DebugStop::kNone;

  // Debugging state; empty unless a debugger set something.
  std::map<std::uint32_t, std::uintptr_t> breakpoints_;  // address -> its code hook
  std::vector<Watchpoint> watchpoints_;
  std::uintptr_t watchAccessHook_ = 0;  // on every memory access while watchpoints exist ...
  std::uintptr_t watchStopHook_ = 0;    // ... and on every instruction
  std::optional<std::uint32_t> passBreakpointAt_;
  std::optional<Watchpoint> watchHit_;  // seen during the current instruction
};

}  // namespace board
