// The board's x86 processor as a started firmware image sees it: 32-bit
// protected mode with flat segments, the board's RAM at physical address 0,
// and IN/OUT on the board's I/O bus.
//
// Deliberately left out: interrupt and exception delivery. The loader enters
// an image with interrupts disabled and every interrupt line masked, and the
// images we run do not enable them; an exception therefore has no handler to
// go to and ends the run as a fault, which the board treats like the shutdown
// of a triple fault (a reset).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "board/io_bus.h"
#include "board/power.h"
#include "board/ram.h"

struct uc_struct;  // the emulator engine

namespace board {

// Why Run() came back.
enum class CpuStop : std::uint8_t {
  kHalted,         // HLT; nothing can wake the processor (no interrupt is delivered)
  kReturned,       // the image returned from its entry (it halted in the return stub)
  kFault,          // an exception, a bad memory access or an invalid instruction
  kStopRequested,  // RequestStop()
  kBudgetSpent,    // the run's block budget was used up
};
[[nodiscard]] const char* CpuStopName(CpuStop stop);

struct CpuRunResult {
  CpuStop stop = CpuStop::kHalted;
  std::uint32_t eip = 0;           // where execution stopped (after a HLT: the next instruction)
  bool interruptsEnabled = false;  // EFLAGS.IF at the stop
  std::string detail;              // for a fault: what went wrong, and where
};

// How a power-on ends when the processor running the image stops this way.
[[nodiscard]] PowerEnd PowerEndOfStop(CpuStop stop);

class X86Cpu {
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
  ~X86Cpu();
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
  // from a device's port cycle, right after that IN or OUT.
  void RequestStop();

  [[nodiscard]] std::uint32_t Eip() const;
  [[nodiscard]] std::uint32_t Esp() const;
  [[nodiscard]] std::uint32_t Eflags() const;

 private:
  enum class Register : std::uint8_t { kEip, kEsp, kEflags };

  friend struct CpuHooks;  // the emulator's callbacks, in cpu.cpp

  // Every IN and OUT goes through here.
  std::uint32_t PortCycle(bool write, std::uint16_t port, int size, std::uint32_t value);
  void StopWith(CpuStop stop, std::string detail);
  void Setup();  // memory map and callbacks of a fresh engine
  [[nodiscard]] std::uint32_t Read(Register reg) const;
  void Write(Register reg, std::uint32_t value);
  [[nodiscard]] bool Push(std::uint32_t value);

  Ram& ram_;
  IoBus& bus_;
  uc_struct* uc_ = nullptr;
  std::atomic<bool> stopRequested_{false};
  std::uint64_t blockBudget_ = 0;
  std::uint64_t blocksRun_ = 0;
  bool stopped_ = false;  // a callback ended the current run ...
  CpuStop stopReason_ = CpuStop::kHalted;  // ... for this reason
  std::string stopDetail_;
};

}  // namespace board
