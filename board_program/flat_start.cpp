#include "board_program/flat_start.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "board/x86_arch.h"
#include "board_program/start_area.h"
#include "tools/x86_emitter.h"

namespace board_program {
namespace {

namespace x86 = board::x86;
using fwbuild::Op;

constexpr int kBitsPerByte = 8;
constexpr std::uint64_t kGdt[] = {0, x86::kFlatCodeDescriptor, x86::kFlatDataDescriptor};
static_assert(kFlatCodeSelector == 1 * x86::kDescriptorBytes && kFlatDataSelector == 2 * x86::kDescriptorBytes);
constexpr std::uint32_t kGdtBytes = sizeof kGdt;
static_assert(kStartGdtAddress + kGdtBytes <= kStartGdtrAddress);
constexpr std::uint32_t kPseudoDescriptorBase = 2;  // LGDT's operand: 16-bit limit, then 32-bit base

void PutLe(std::uint8_t* at, std::uint64_t value, std::uint32_t bytes) {
  for (std::uint32_t i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (kBitsPerByte * i));
}

std::vector<std::uint8_t> StartCode(std::uint32_t entry) {
  fwbuild::X86Emitter code;
  code.Emit(Op::kLgdtAbs, kStartGdtrAddress);
  code.Emit(Op::kMovEaxImm, kFlatDataSelector);
  for (const Op load : {Op::kMovDsEax, Op::kMovEsEax, Op::kMovFsEax, Op::kMovGsEax, Op::kMovSsEax}) code.Emit(load);
  code.Emit(Op::kPushImm, kFlatCodeSelector);
  code.Emit(Op::kPushImm, entry);
  code.Emit(Op::kRetf);
  return code.Finish();
}

}  // namespace

bool WriteFlatStart(board::Ram& ram, std::uint32_t entry) {
  if (ram.At(kStartAreaBase, kStartAreaEnd - kStartAreaBase) == nullptr) return false;
  std::uint8_t* gdt = ram.At(kStartGdtAddress, kGdtBytes);
  std::uint8_t* gdtr = ram.At(kStartGdtrAddress, kPseudoDescriptorBase + sizeof(std::uint32_t));
  std::uint8_t* codeAt = ram.At(kStartCodeAddress, kStartCodeRoom);
  const std::vector<std::uint8_t> code = StartCode(entry);
  if (code.size() > kStartCodeRoom) throw std::logic_error("start code larger than its room");
  for (std::uint32_t i = 0; i < std::size(kGdt); ++i) PutLe(gdt + i * x86::kDescriptorBytes, kGdt[i], x86::kDescriptorBytes);
  PutLe(gdtr, kGdtBytes - 1, kPseudoDescriptorBase);  // the limit is the last byte's offset
  PutLe(gdtr + kPseudoDescriptorBase, kStartGdtAddress, sizeof(std::uint32_t));
  std::copy(code.begin(), code.end(), codeAt);
  return true;
}

}  // namespace board_program
