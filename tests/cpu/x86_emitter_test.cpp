// Every entry of the emitter's encoding table, disassembled by the host's
// objdump: a wrong opcode, ModRM byte or operand size shows up as another
// instruction. Branches are checked backwards (to offset 0) and across the
// rel8 reach.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "tests/cpu/toolchain.h"
#include "tools/x86_emitter.h"

namespace {

using fwbuild::Op;
using fwbuild::X86Emitter;

// One row of the table below. The name also becomes part of the test's name, where GoogleTest
// takes letters, digits and underscores, and it must differ from row to row.
struct EncodingCase {
  std::string name;
  Op op;
  std::optional<std::uint32_t> operand;  // none: no operand, or a branch to offset 0
  std::string disassembly;               // objdump -M intel, blanks folded
};

// PrintToStringParamName names each test by what this prints, so it gives the name alone; blanks
// or commas from the other fields would make the test names invalid.
std::ostream& operator<<(std::ostream& out, const EncodingCase& c) { return out << c.name; }

// The text of the last instruction of an objdump listing, blanks folded.
std::string LastInstruction(const std::string& listing) {
  // An instruction line reads offset, colon, tab, bytes, tab, text, so the text follows the last
  // tab. Headings such as "Disassembly of section .data:" have a colon but no tab and are passed
  // over. With no instruction line at all the result is empty and matches no row.
  std::istringstream lines(listing);
  std::string line, last;
  while (std::getline(lines, line)) {
    const std::size_t tab = line.rfind('\t');
    if (line.find(':') != std::string::npos && tab != std::string::npos) last = line.substr(tab + 1);
  }
  std::string folded;
  // A blank is dropped at the start or after another blank, so "push   eax" becomes "push eax"
  // whatever column width objdump pads to. Padding at the end shrinks to one blank, which is then
  // removed.
  for (char c : last) {
    if (c == ' ' && (folded.empty() || folded.back() == ' ')) continue;
    folded += c;
  }
  while (!folded.empty() && folded.back() == ' ') folded.pop_back();
  return folded;
}

class EncodingTest : public testing::TestWithParam<EncodingCase> {};

// Emits a single instruction into an empty emitter and compares objdump's reading of the bytes
// with the row. What is checked is the meaning of the bytes, so no expected byte values are kept
// here.
TEST_P(EncodingTest, disassembles_as_named) {
  const EncodingCase& c = GetParam();
  X86Emitter code;
  // Bound before anything is emitted, the label stands at offset 0, and a branch to it jumps back
  // over itself. A two-byte short jump thus needs the displacement -2, which objdump prints as the
  // target 0x0.
  const auto start = code.NewLabel();
  code.Bind(start);
  // The encoding table, not the row, decides that an instruction is a branch; an operand given in
  // a branch row would be ignored.
  if (fwbuild::EncodingOf(c.op).operand == fwbuild::OperandKind::kRel8 ||
      fwbuild::EncodingOf(c.op).operand == fwbuild::OperandKind::kRel32) {
    code.Emit(c.op, start);
  } else if (c.operand) {
    code.Emit(c.op, *c.operand);
  } else {
    code.Emit(c.op);
  }
  // Raw bytes carry no header, so the format and the processor have to be named, and -D is needed
  // because objdump does not regard the data of a binary file as code.
  const std::string listing =
      cputest::ObjdumpBytes(code.Finish(), "-D -b binary -m i386 -M intel");
  EXPECT_EQ(LastInstruction(listing), c.disassembly) << listing;
}

// The expected texts follow objdump's spelling, not the name of the Op: pushfd reads "pushf", jz
// reads "je", 3000 reads 0xbb8, and an absolute address gets "ds:" in front. A new Op needs its
// own row here, as nothing walks the encoding table by itself.
INSTANTIATE_TEST_SUITE_P(
    EveryEncoding, EncodingTest,
    testing::Values(
        EncodingCase{"cli", Op::kCli, {}, "cli"},
        EncodingCase{"hlt", Op::kHlt, {}, "hlt"},
        EncodingCase{"ret", Op::kRet, {}, "ret"},
        EncodingCase{"pushfd", Op::kPushfd, {}, "pushf"},
        EncodingCase{"push_eax", Op::kPushEax, {}, "push eax"},
        EncodingCase{"pop_eax", Op::kPopEax, {}, "pop eax"},
        EncodingCase{"lodsb", Op::kLodsb, {}, "lods al,BYTE PTR ds:[esi]"},
        EncodingCase{"mov_eax_imm", Op::kMovEaxImm, 0x12345678, "mov eax,0x12345678"},
        EncodingCase{"mov_ecx_imm", Op::kMovEcxImm, 0x87654321, "mov ecx,0x87654321"},
        EncodingCase{"mov_edx_imm", Op::kMovEdxImm, 0x500, "mov edx,0x500"},
        EncodingCase{"mov_esi_imm", Op::kMovEsiImm, 0x110400, "mov esi,0x110400"},
        EncodingCase{"mov_al_imm", Op::kMovAlImm, 0xA5, "mov al,0xa5"},
        EncodingCase{"mov_eax_esp", Op::kMovEaxEsp, {}, "mov eax,esp"},
        EncodingCase{"mov_eax_ecx", Op::kMovEaxEcx, {}, "mov eax,ecx"},
        EncodingCase{"mov_ebx_eax", Op::kMovEbxEax, {}, "mov ebx,eax"},
        EncodingCase{"mov_eax_stack", Op::kMovEaxStackDisp, 4, "mov eax,DWORD PTR [esp+0x4]"},
        EncodingCase{"mov_ebx_absolute", Op::kMovEbxAbs, 0x11003C, "mov ebx,DWORD PTR ds:0x11003c"},
        EncodingCase{"mov_eax_ebx_disp", Op::kMovEaxEbxDisp, 0x110028,
                     "mov eax,DWORD PTR [ebx+0x110028]"},
        EncodingCase{"movzx_eax_al", Op::kMovzxEaxAl, {}, "movzx eax,al"},
        EncodingCase{"in_al_imm", Op::kInAlImm, 0xA1, "in al,0xa1"},
        EncodingCase{"in_eax_dx", Op::kInEaxDx, {}, "in eax,dx"},
        EncodingCase{"out_dx_al", Op::kOutDxAl, {}, "out dx,al"},
        EncodingCase{"out_dx_eax", Op::kOutDxEax, {}, "out dx,eax"},
        EncodingCase{"test_al_al", Op::kTestAlAl, {}, "test al,al"},
        EncodingCase{"sub_eax_ebx", Op::kSubEaxEbx, {}, "sub eax,ebx"},
        EncodingCase{"cmp_eax_imm", Op::kCmpEaxImm, 3000, "cmp eax,0xbb8"},
        EncodingCase{"jmp_short_back", Op::kJmpShort, {}, "jmp 0x0"},
        EncodingCase{"jz_short_back", Op::kJzShort, {}, "je 0x0"},
        EncodingCase{"jb_near_back", Op::kJbNear, {}, "jb 0x0"},
        EncodingCase{"call_near_back", Op::kCallNear, {}, "call 0x0"},
        EncodingCase{"lgdt_absolute", Op::kLgdtAbs, 0x100018, "lgdtd ds:0x100018"},
        EncodingCase{"mov_ds_eax", Op::kMovDsEax, {}, "mov ds,eax"},
        EncodingCase{"mov_es_eax", Op::kMovEsEax, {}, "mov es,eax"},
        EncodingCase{"mov_fs_eax", Op::kMovFsEax, {}, "mov fs,eax"},
        EncodingCase{"mov_gs_eax", Op::kMovGsEax, {}, "mov gs,eax"},
        EncodingCase{"mov_ss_eax", Op::kMovSsEax, {}, "mov ss,eax"},
        EncodingCase{"push_imm", Op::kPushImm, 0x8, "push 0x8"},
        EncodingCase{"retf", Op::kRetf, {}, "retf"}),
    testing::PrintToStringParamName());

// The reach of a short branch: 127 bytes forward still fits, 128 does not;
// an unbound target and a misused operand are refused, not encoded wrongly.
TEST(EmitterErrors, refuses_what_it_cannot_encode) {
  // The displacement counts from the end of the jump, and each cli is one byte, so the gap equals
  // the displacement. It is a signed byte: 127 is 0x7F, while 128 would be 0x80 and mean 128 bytes
  // backwards.
  for (const int gap : {127, 128}) {
    SCOPED_TRACE(gap);
    X86Emitter code;
    const auto target = code.NewLabel();
    code.Emit(Op::kJmpShort, target);
    for (int i = 0; i < gap; ++i) code.Emit(Op::kCli);
    // The target is bound after the jump is emitted, so the distance is known only now. That is
    // why the refusal is expected from Finish and not from Emit.
    code.Bind(target);
    if (gap <= 127) {
      // Byte 0 is the opcode and byte 1 the displacement.
      EXPECT_EQ(code.Finish()[1], gap);
    } else {
      EXPECT_THROW((void)code.Finish(), std::logic_error);
    }
  }
  // The label is created but never bound, which can only be told once the code is complete, so
  // Finish has to throw.
  X86Emitter unbound;
  unbound.Emit(Op::kCallNear, unbound.NewLabel());
  EXPECT_THROW((void)unbound.Finish(), std::logic_error);
  X86Emitter misuse;
  // Operand mistakes are known at once and must throw from Emit: cli takes no operand, and 0x100
  // is one more than the byte operand of mov al can hold.
  EXPECT_THROW(misuse.Emit(Op::kCli, 1u), std::logic_error);
  EXPECT_THROW(misuse.Emit(Op::kMovAlImm, 0x100u), std::logic_error);
}

}  // namespace
