// A tiny 32-bit x86 assembler for the test firmware: every instruction it can
// write is a named entry of one encoding table, so the generated code reads as
// a listing and no opcode byte appears in the program that uses it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace fwbuild {

// The instructions the test firmware and the board's start stage need, in
// 32-bit protected mode. The
// comment is the assembler form; `imm`, `disp` and `rel` are the operand.
enum class Op : std::uint8_t {
  kCli,              // cli
  kHlt,              // hlt
  kRet,              // ret
  kPushfd,           // pushfd
  kPushEax,          // push eax
  kPopEax,           // pop eax
  kLodsb,            // lodsb                 al = [esi], esi += 1
  kMovEaxImm,        // mov eax, imm32
  kMovEcxImm,        // mov ecx, imm32
  kMovEdxImm,        // mov edx, imm32
  kMovEsiImm,        // mov esi, imm32
  kMovAlImm,         // mov al, imm8
  kMovEaxEsp,        // mov eax, esp
  kMovEaxEcx,        // mov eax, ecx
  kMovEbxEax,        // mov ebx, eax
  kMovEaxStackDisp,  // mov eax, [esp + disp8]
  kMovEbxAbs,        // mov ebx, [disp32]
  kMovEaxEbxDisp,    // mov eax, [ebx + disp32]
  kMovzxEaxAl,       // movzx eax, al
  kInAlImm,          // in al, imm8
  kInEaxDx,          // in eax, dx
  kOutDxAl,          // out dx, al
  kOutDxEax,         // out dx, eax
  kTestAlAl,         // test al, al
  kSubEaxEbx,        // sub eax, ebx
  kCmpEaxImm,        // cmp eax, imm32
  kJmpShort,         // jmp rel8
  kJzShort,          // jz rel8
  kJbNear,           // jb rel32
  kCallNear,         // call rel32
  // A start stage's entry into flat protected mode.
  kLgdtAbs,          // lgdt [disp32]
  kMovDsEax,         // mov ds, eax           the selector in ax
  kMovEsEax,         // mov es, eax
  kMovFsEax,         // mov fs, eax
  kMovGsEax,         // mov gs, eax
  kMovSsEax,         // mov ss, eax
  kPushImm,          // push imm32
  kRetf,             // retf                  pops EIP, then CS (reloaded through the GDT)
};

// What follows an instruction's opcode bytes.
enum class OperandKind : std::uint8_t {
  kNone,
  kImm8,
  kImm32,   // an immediate or an absolute address
  kRel8,    // branch target, relative to the next instruction
  kRel32,
};

struct Encoding {
  Op op;
  std::string_view mnemonic;
  std::uint8_t opcode[4];
  std::uint8_t opcodeLength;
  OperandKind operand;
};
[[nodiscard]] const Encoding& EncodingOf(Op op);

class X86Emitter {
 public:
  struct Label {
    int id = -1;
  };

  X86Emitter() = default;
  X86Emitter(const X86Emitter&) = delete;
  X86Emitter& operator=(const X86Emitter&) = delete;

  [[nodiscard]] Label NewLabel();
  void Bind(Label label);  // at the current position

  void Emit(Op op);                     // an instruction without operand
  void Emit(Op op, std::uint32_t operand);  // imm8 / imm32 operand
  void Emit(Op op, Label target);           // rel8 / rel32 branch

  [[nodiscard]] std::uint32_t Size() const { return static_cast<std::uint32_t>(code_.size()); }
  // Offset of a bound label from the start of the code.
  [[nodiscard]] std::uint32_t OffsetOf(Label label) const;

  // The code with every branch resolved. Throws std::logic_error for a label
  // never bound, a short branch out of reach, or an operand kind misused.
  [[nodiscard]] std::vector<std::uint8_t> Finish() const;

 private:
  struct Fixup {
    std::uint32_t at;      // first operand byte
    std::uint32_t next;    // offset of the following instruction
    OperandKind kind;      // kRel8 or kRel32
    int label;
  };
  void Opcode(const Encoding& encoding, OperandKind expected);
  void Put(std::uint32_t value, int bytes);

  std::vector<std::uint8_t> code_;
  std::vector<std::int64_t> labelOffsets_;  // -1 while unbound
  std::vector<Fixup> fixups_;
};

}  // namespace fwbuild
