/*
 * Turns a sequence of named instructions and labels into 32-bit x86 machine code held in a growing
 * byte buffer. Each emit call looks its instruction up in the encoding table, checks that the
 * operand form matches, and appends opcode and operand bytes. Branches go out with zeroed operands
 * and a fixup record, so a label may be bound before or after the branches that use it. Finishing
 * patches those operands in a copy of the buffer, and by then each label a branch refers to must
 * be bound.
 */
#include "tools/x86_emitter.h"

#include <stdexcept>
#include <string>

namespace fwbuild {
namespace {

using K = OperandKind;

// Encodings from the processor manuals' opcode tables. ModRM bytes spelled
// out as mod/reg/rm; registers: eax 000, ecx 001, edx 010, ebx 011, esp 100.
constexpr Encoding kEncodings[] = {
    {Op::kCli, "cli", {0xFA}, 1, K::kNone},
    {Op::kHlt, "hlt", {0xF4}, 1, K::kNone},
    {Op::kRet, "ret", {0xC3}, 1, K::kNone},
    {Op::kPushfd, "pushfd", {0x9C}, 1, K::kNone},
    {Op::kPushEax, "push eax", {0x50}, 1, K::kNone},        // 50+r
    {Op::kPopEax, "pop eax", {0x58}, 1, K::kNone},          // 58+r
    {Op::kLodsb, "lodsb", {0xAC}, 1, K::kNone},
    {Op::kMovEaxImm, "mov eax, imm32", {0xB8}, 1, K::kImm32},  // B8+r
    {Op::kMovEcxImm, "mov ecx, imm32", {0xB9}, 1, K::kImm32},
    {Op::kMovEdxImm, "mov edx, imm32", {0xBA}, 1, K::kImm32},
    {Op::kMovEsiImm, "mov esi, imm32", {0xBE}, 1, K::kImm32},
    {Op::kMovAlImm, "mov al, imm8", {0xB0}, 1, K::kImm8},    // B0+r
    {Op::kMovEaxEsp, "mov eax, esp", {0x89, 0xE0}, 2, K::kNone},    // 89 /r: 11 100 000
    {Op::kMovEaxEcx, "mov eax, ecx", {0x89, 0xC8}, 2, K::kNone},    // 11 001 000
    {Op::kMovEbxEax, "mov ebx, eax", {0x89, 0xC3}, 2, K::kNone},    // 11 000 011
    {Op::kMovEaxStackDisp, "mov eax, [esp+disp8]", {0x8B, 0x44, 0x24}, 3, K::kImm8},  // 01 000 100, SIB esp
    {Op::kMovEbxAbs, "mov ebx, [disp32]", {0x8B, 0x1D}, 2, K::kImm32},              // 00 011 101
    {Op::kMovEaxEbxDisp, "mov eax, [ebx+disp32]", {0x8B, 0x83}, 2, K::kImm32},      // 10 000 011
    {Op::kMovzxEaxAl, "movzx eax, al", {0x0F, 0xB6, 0xC0}, 3, K::kNone},
    {Op::kInAlImm, "in al, imm8", {0xE4}, 1, K::kImm8},
    {Op::kInEaxDx, "in eax, dx", {0xED}, 1, K::kNone},
    {Op::kOutDxAl, "out dx, al", {0xEE}, 1, K::kNone},
    {Op::kOutDxEax, "out dx, eax", {0xEF}, 1, K::kNone},
    {Op::kTestAlAl, "test al, al", {0x84, 0xC0}, 2, K::kNone},     // 84 /r: 11 000 000
    {Op::kSubEaxEbx, "sub eax, ebx", {0x29, 0xD8}, 2, K::kNone},   // 29 /r: 11 011 000
    {Op::kCmpEaxImm, "cmp eax, imm32", {0x3D}, 1, K::kImm32},
    {Op::kJmpShort, "jmp rel8", {0xEB}, 1, K::kRel8},
    {Op::kJzShort, "jz rel8", {0x74}, 1, K::kRel8},
    {Op::kJbNear, "jb rel32", {0x0F, 0x82}, 2, K::kRel32},
    {Op::kCallNear, "call rel32", {0xE8}, 1, K::kRel32},
    {Op::kLgdtAbs, "lgdt [disp32]", {0x0F, 0x01, 0x15}, 3, K::kImm32},  // 0F 01 /2: 00 010 101
    {Op::kMovDsEax, "mov ds, eax", {0x8E, 0xD8}, 2, K::kNone},  // 8E /r: 11 011 000 (sreg 3: ds)
    {Op::kMovEsEax, "mov es, eax", {0x8E, 0xC0}, 2, K::kNone},  // 11 000 000 (sreg 0: es)
    {Op::kMovFsEax, "mov fs, eax", {0x8E, 0xE0}, 2, K::kNone},  // 11 100 000 (sreg 4: fs)
    {Op::kMovGsEax, "mov gs, eax", {0x8E, 0xE8}, 2, K::kNone},  // 11 101 000 (sreg 5: gs)
    {Op::kMovSsEax, "mov ss, eax", {0x8E, 0xD0}, 2, K::kNone},  // 11 010 000 (sreg 2: ss)
    {Op::kPushImm, "push imm32", {0x68}, 1, K::kImm32},
    {Op::kRetf, "retf", {0xCB}, 1, K::kNone},
};

// Width of the operand field in bytes; branch emission uses it to reserve the space that Finish
// fills later.
int OperandBytes(OperandKind kind) {
  switch (kind) {
    case K::kNone: return 0;
    case K::kImm8:
    case K::kRel8: return 1;
    case K::kImm32:
    case K::kRel32: return 4;
  }
  return 0;
}

}  // namespace

// Linear search of the table, where the first match wins. The reference points into static
// storage, so it stays valid after the call. An Op added to the enum without a table row compiles,
// but throws here when it is first used.
const Encoding& EncodingOf(Op op) {
  for (const Encoding& encoding : kEncodings) {
    if (encoding.op == op) return encoding;
  }
  throw std::logic_error("x86 emitter: no encoding for an instruction");
}

// The id is an index into labelOffsets_, so a label has meaning only for the emitter that created
// it. Offset 0 is a valid position, which is why -1 marks the unbound state.
X86Emitter::Label X86Emitter::NewLabel() {
  labelOffsets_.push_back(-1);
  return Label{static_cast<int>(labelOffsets_.size() - 1)};
}

void X86Emitter::Bind(Label label) {
  if (label.id < 0 || label.id >= static_cast<int>(labelOffsets_.size()) ||
      labelOffsets_[label.id] >= 0) {
    throw std::logic_error("x86 emitter: label unknown or bound twice");
  }
  labelOffsets_[label.id] = code_.size();
}

void X86Emitter::Emit(Op op) { Opcode(EncodingOf(op), K::kNone); }

// Any kind but kImm8 is tried as kImm32, so a branch or an operand-less instruction passed here is
// rejected by Opcode.
void X86Emitter::Emit(Op op, std::uint32_t operand) {
  const Encoding& encoding = EncodingOf(op);
  if (encoding.operand == K::kImm8) {
    // Checked before anything is appended, so a rejected value leaves the buffer unchanged. The
    // processor sign-extends a disp8: with kMovEaxStackDisp, 0x80 to 0xFF address memory below
    // esp.
    if (operand > 0xFF) throw std::logic_error("x86 emitter: imm8 out of range");
    Opcode(encoding, K::kImm8);
    Put(operand, 1);
  } else {
    Opcode(encoding, K::kImm32);
    Put(operand, 4);
  }
}

void X86Emitter::Emit(Op op, Label target) {
  const Encoding& encoding = EncodingOf(op);
  const OperandKind kind = encoding.operand == K::kRel8 ? K::kRel8 : K::kRel32;
  Opcode(encoding, kind);
  // Taken after the opcode and before the operand, so it marks the first byte to patch. The Size()
  // in the fixup below is read after the operand, giving the address the processor counts from. A
  // kJmpShort at offset 0 yields at = 1 and next = 2.
  const std::uint32_t at = Size();
  Put(0, OperandBytes(kind));
  fixups_.push_back(Fixup{at, Size(), kind, target.id});
}

std::uint32_t X86Emitter::OffsetOf(Label label) const {
  if (label.id < 0 || label.id >= static_cast<int>(labelOffsets_.size()) ||
      labelOffsets_[label.id] < 0) {
    throw std::logic_error("x86 emitter: label not bound");
  }
  return static_cast<std::uint32_t>(labelOffsets_[label.id]);
}

// Works on a copy and leaves the emitter as it was, so more code can be added and Finish called
// again. A label that no branch refers to may stay unbound.
std::vector<std::uint8_t> X86Emitter::Finish() const {
  std::vector<std::uint8_t> code = code_;
  for (const Fixup& fixup : fixups_) {
    // Computed in signed 64 bits because a backward branch is negative and would wrap in unsigned
    // arithmetic. A short jump at offset 0 to itself gives 0 - 2 = -2, stored as 0xFE.
    const std::int64_t distance =
        static_cast<std::int64_t>(OffsetOf(Label{fixup.label})) - fixup.next;
    if (fixup.kind == K::kRel8) {
      if (distance < INT8_MIN || distance > INT8_MAX) {
        throw std::logic_error("x86 emitter: short branch out of reach (" +
                               std::to_string(distance) + " bytes)");
      }
      code[fixup.at] = static_cast<std::uint8_t>(distance);
    } else {
      const auto rel = static_cast<std::uint32_t>(static_cast<std::int32_t>(distance));
      // Low byte first, as x86 expects: a distance of -10 becomes F6 FF FF FF.
      for (int i = 0; i < 4; ++i) code[fixup.at + i] = static_cast<std::uint8_t>(rel >> (8 * i));
    }
  }
  return code;
}

// The kind is compared before the insert, so a mismatch adds no bytes. opcodeLength decides how
// many are copied, since unused places in the four-byte array are zero and must not reach the
// code.
void X86Emitter::Opcode(const Encoding& encoding, OperandKind expected) {
  if (encoding.operand != expected) {
    throw std::logic_error("x86 emitter: wrong operand for " + std::string(encoding.mnemonic));
  }
  code_.insert(code_.end(), encoding.opcode, encoding.opcode + encoding.opcodeLength);
}

void X86Emitter::Put(std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) code_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace fwbuild
