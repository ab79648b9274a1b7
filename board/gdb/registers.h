// The registers as the debugger numbers them for a 32-bit x86 target: the
// sixteen general and segment registers, then the x87 stack and its control
// registers. The same table gives the target description the client reads
// (so that both sides agree on the layout) and the 'g' packet's order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "board/cpu.h"

namespace board::gdb {

struct RegisterInfo {
  const char* name;
  int bytes;                          // in the 'g' packet and in 'p'/'P'
  const char* type;                   // as the target description names it
  const char* group;                  // nullptr: general
  std::optional<CpuRegister> cpu;     // nullopt: an x87 stack register or one the processor lacks
  int fpuIndex;                       // st0..st7: 0..7; otherwise -1
};

[[nodiscard]] std::span<const RegisterInfo> Registers();

// The register's bytes as the protocol sends them (little-endian hex).
void AppendRegister(std::string& out, const X86Cpu& cpu, const RegisterInfo& reg);
// False when the processor refuses it; registers it cannot hold take any value and keep none.
[[nodiscard]] bool WriteRegister(X86Cpu& cpu, const RegisterInfo& reg, std::span<const std::uint8_t> bytes);

// The target description (an XML document) for qXfer:features:read:target.xml.
[[nodiscard]] const std::string& TargetDescription();

}  // namespace board::gdb
