// The processor taking exceptions, INT n and external interrupts through the
// guest's own IDT: each enters its handler with the frame a processor
// pushes (the faulting instruction's EIP for a fault, the next one for an
// INT n, an error code only where one belongs), the gate's type decides IF
// inside the handler, IRET comes back with the stack balanced, a fault met
// on the way to a handler is taken in turn (double fault included), and a
// guest with no usable handler at all still ends its run as a fault.
#include <gtest/gtest.h>

#include "tests/cpu/interrupt_guest.h"

namespace {

namespace x86 = board::x86;
using board::CpuStop;
using board::X86Cpu;
using cputest::InterruptGuest;
using cputest::Slot;
using cputest::SlotAddress;
using ByteList = std::vector<std::uint8_t>;

constexpr std::uint32_t kEntryEsp = cputest::kStackTop - 8;  // what CallWithStack leaves
constexpr int kRepeats = 3;  // each event is raised this often: the third must be taken like the first
constexpr int kTimerLine = 0;
constexpr std::uint32_t kTimerVector = 8;  // line 0 as the controllers power on

// A handler at slot 0 that copies its frame (without an error code), then
// moves the return address on by `skip` bytes.
std::string FrameCopyingHandler(int skip) {
  return Slot(0) +
         "inc dword ptr [COUNT]\n"
         "mov eax, [esp]\n"
         "mov [SAVED_EIP], eax\n"
         "mov eax, [esp + 4]\n"
         "mov [SAVED_CS], eax\n"
         "mov eax, [esp + 8]\n"
         "mov [SAVED_FLAGS], eax\n"
         "add dword ptr [esp], " + std::to_string(skip) + "\n"
         "iret\n";
}

struct EntryCase {
  std::string name;
  std::string setup;
  std::string instruction;
  std::uint32_t vector;
  int skip;           // what the handler adds to the return address to pass a fault
  int eipToBytes;     // from the saved EIP to the instruction's first byte
  ByteList instructionBytes;
};
std::ostream& operator<<(std::ostream& out, const EntryCase& c) { return out << c.name; }

class EntryTest : public InterruptGuest, public testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTest, enters_the_handler_with_the_frame_a_processor_pushes) {
  const EntryCase& c = GetParam();
  SetGate(c.vector, SlotAddress(0));
  X86Cpu& cpu = Load("lidt [IDTR]\n" + c.setup + "\n" +
                     ".rept " + std::to_string(kRepeats) + "\n" + c.instruction + "\ninc dword ptr [MARK]\n.endr\n"
                     "hlt\n" + FrameCopyingHandler(c.skip));
  const board::CpuRunResult result = cpu.Run();
  ASSERT_EQ(result.stop, CpuStop::kHalted) << result.detail;
  EXPECT_EQ(Word(cputest::kCount), static_cast<std::uint32_t>(kRepeats));
  EXPECT_EQ(Word(cputest::kMark), static_cast<std::uint32_t>(kRepeats));  // every return came back after it
  EXPECT_EQ(Bytes(Word(cputest::kSavedEip) - c.eipToBytes, c.instructionBytes.size()), c.instructionBytes);
  EXPECT_EQ(Word(cputest::kSavedCs), cputest::kCodeSelector);
  EXPECT_EQ(Word(cputest::kSavedFlags) & x86::kFlagInterrupt, 0u);
  EXPECT_EQ(cpu.Esp(), kEntryEsp);  // frames of the size pushed were popped
}

INSTANTIATE_TEST_SUITE_P(
    Events, EntryTest,
    testing::Values(
        EntryCase{"divide_error_points_at_the_division", "xor ecx, ecx", "div ecx", x86::kDivideError, 2, 0,
                  {0xF7, 0xF1}},
        EntryCase{"invalid_opcode_points_at_the_instruction", "", "ud2", x86::kInvalidOpcode, 2, 0, {0x0F, 0x0B}},
        EntryCase{"int_n_returns_after_the_instruction", "", "int 0x30", 0x30, 0, 2, {0xCD, 0x30}},
        EntryCase{"int3_returns_after_the_instruction", "", "int3", x86::kBreakpoint, 0, 1, {0xCC}},
        // An INT n on an exception's vector pushes no error code.
        EntryCase{"int_0x0d_pushes_no_error_code", "", "int 0x0d", x86::kGeneralProtection, 0, 2, {0xCD, 0x0D}}),
    testing::PrintToStringParamName());

struct GateCase {
  std::string name;
  std::uint8_t type;
  bool external;  // raised on the controller's line 0, else INT 0x30
  bool interruptsInside;
};
std::ostream& operator<<(std::ostream& out, const GateCase& c) { return out << c.name; }

class GateTest : public InterruptGuest, public testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, gate_type_decides_if_inside_the_handler) {
  const GateCase& c = GetParam();
  const std::uint32_t vector = c.external ? kTimerVector : 0x30;
  SetGate(vector, SlotAddress(0), c.type);
  const std::string raise = c.external ? "spin: cmp dword ptr [COUNT], 0\nje spin\n" : "int 0x30\n";
  X86Cpu& cpu = Load("lidt [IDTR]\nsti\n" + raise +
                     "pushfd\npop eax\nmov [SAVED_FLAGS], eax\n"
                     "cli\nhlt\n" +
                     Slot(0) +
                     "pushfd\npop eax\nmov [INNER_FLAGS], eax\n"
                     "inc dword ptr [COUNT]\n"
                     "mov al, EOI\nout PIC_COMMAND, al\n"  // harmless after an INT n
                     "iret\n");
  if (c.external) {
    pic_.SetLine(kTimerLine, true);
    pic_.SetLine(kTimerLine, false);
  }
  const board::CpuRunResult result = cpu.Run();
  ASSERT_EQ(result.stop, CpuStop::kHalted) << result.detail;
  EXPECT_EQ(Word(cputest::kCount), 1u);
  EXPECT_EQ((Word(cputest::kInnerFlags) & x86::kFlagInterrupt) != 0, c.interruptsInside);
  EXPECT_NE(Word(cputest::kSavedFlags) & x86::kFlagInterrupt, 0u);  // IRET gave it back
  EXPECT_EQ(cpu.Esp(), kEntryEsp);
}

INSTANTIATE_TEST_SUITE_P(
    Gates, GateTest,
    testing::Values(GateCase{"interrupt_gate_int_n", x86::kGateInterrupt32, false, false},
                    GateCase{"trap_gate_int_n", x86::kGateTrap32, false, true},
                    GateCase{"interrupt_gate_external", x86::kGateInterrupt32, true, false},
                    GateCase{"trap_gate_external", x86::kGateTrap32, true, true}),
    testing::PrintToStringParamName());

struct GateSetting {
  std::uint32_t vector;
  std::uint16_t selector;
  bool present;
};

struct ErrorCase {
  std::string name;
  std::uint16_t idtLimit;
  std::vector<GateSetting> gates;  // besides the handler's own
  std::uint32_t handlerVector;
  std::string setup;
  std::string instruction;  // faults, or leads to a fault
  ByteList instructionBytes;   // what the saved EIP points at
  std::uint32_t errorCode;
};
std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << c.name; }

class ErrorCodeTest : public InterruptGuest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorCodeTest, fault_pushes_its_error_code_below_the_frame) {
  const ErrorCase& c = GetParam();
  SetIdtLimit(c.idtLimit);
  for (const GateSetting& gate : c.gates) {
    SetGate(gate.vector, SlotAddress(1), x86::kGateInterrupt32, gate.selector, gate.present);
  }
  SetGate(c.handlerVector, SlotAddress(0));
  X86Cpu& cpu = Load("lidt [IDTR]\n" + c.setup + "\n" + c.instruction + "\n"
                     "inc dword ptr [MARK]\n"
                     "hlt\n" +
                     Slot(0) +
                     "inc dword ptr [COUNT]\n"
                     "pop eax\n"
                     "mov [SAVED_ERROR], eax\n"
                     "mov eax, [esp]\n"
                     "mov [SAVED_EIP], eax\n"
                     "add dword ptr [esp], " + std::to_string(c.instructionBytes.size()) + "\n"
                     "iret\n" +
                     Slot(1) + "hlt\n");  // a gate that must not be entered
  const board::CpuRunResult result = cpu.Run();
  ASSERT_EQ(result.stop, CpuStop::kHalted) << result.detail;
  EXPECT_EQ(Word(cputest::kCount), 1u);
  EXPECT_EQ(Word(cputest::kSavedError), c.errorCode);
  EXPECT_EQ(Bytes(Word(cputest::kSavedEip), c.instructionBytes.size()), c.instructionBytes);
  EXPECT_EQ(Word(cputest::kMark), 1u);
  EXPECT_EQ(cpu.Esp(), kEntryEsp);
}

constexpr std::uint32_t GateError(std::uint32_t vector, bool external) {
  return (vector << x86::kErrorIndexShift) | x86::kErrorIdt | (external ? x86::kErrorExternal : 0);
}
constexpr std::uint16_t kLimitOf32Gates = 32 * x86::kGateBytes - 1;

INSTANTIATE_TEST_SUITE_P(
    Faults, ErrorCodeTest,
    testing::Values(
        ErrorCase{"vector_past_the_idt_limit_is_gp", kLimitOf32Gates, {}, x86::kGeneralProtection, "", "int 0x40",
                  {0xCD, 0x40}, GateError(0x40, false)},
        ErrorCase{"gate_not_present_is_np", cputest::kFullIdtLimit, {{0x31, cputest::kCodeSelector, false}},
                  x86::kSegmentNotPresent, "", "int 0x31", {0xCD, 0x31}, GateError(0x31, false)},
        ErrorCase{"gate_naming_a_data_segment_is_gp", cputest::kFullIdtLimit,
                  {{0x32, cputest::kDataSelector, true}}, x86::kGeneralProtection, "", "int 0x32", {0xCD, 0x32},
                  cputest::kDataSelector},
        // Raised by the engine itself: the error code is the selector.
        ErrorCase{"segment_load_past_the_gdt_is_gp", cputest::kFullIdtLimit, {}, x86::kGeneralProtection,
                  "mov ax, 0x58", "mov ds, ax", {0x8E, 0xD8}, 0x58},
        // The divide error's gate is empty: #GP while reaching it, and two
        // contributory faults make a double fault, whose code is 0.
        ErrorCase{"fault_on_the_way_to_a_fault_is_double_fault", cputest::kFullIdtLimit, {}, x86::kDoubleFault,
                  "xor ecx, ecx", "div ecx", {0xF7, 0xF1}, 0}),
    testing::PrintToStringParamName());

struct ShutdownCase {
  std::string name;
  std::uint8_t divideGateType;  // 0: no gate
  std::string detail;
};
std::ostream& operator<<(std::ostream& out, const ShutdownCase& c) { return out << c.name; }

class ShutdownTest : public InterruptGuest, public testing::WithParamInterface<ShutdownCase> {};

// With nowhere to go the run ends as a fault, naming the first exception.
TEST_P(ShutdownTest, no_usable_handler_ends_the_run_as_a_fault) {
  const ShutdownCase& c = GetParam();
  if (c.divideGateType != 0) SetGate(x86::kDivideError, SlotAddress(0), c.divideGateType);
  X86Cpu& cpu = Load("lidt [IDTR]\nxor ecx, ecx\ndiv ecx\nhlt\n" + Slot(0) + "hlt\n");
  const board::CpuRunResult result = cpu.Run();
  EXPECT_EQ(result.stop, CpuStop::kFault);
  EXPECT_EQ(result.vector, x86::kDivideError);
  EXPECT_NE(result.detail.find("divide error"), std::string::npos) << result.detail;
  EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ShutdownTest,
    testing::Values(ShutdownCase{"no_gate_anywhere_is_a_triple_fault", 0, "triple fault"},
                    ShutdownCase{"task_gate", x86::kGateTask, "not modelled"}),
    testing::PrintToStringParamName());

// The guest moves to its second code segment; the gate names the first,
// and IRET brings the second one back.
TEST_F(InterruptGuest, handler_runs_in_the_code_segment_its_gate_names) {
  constexpr std::uint16_t kOwnCode = cputest::kOtherCodeSelector;
  SetGate(0x30, SlotAddress(0), x86::kGateInterrupt32, cputest::kCodeSelector);
  X86Cpu& cpu = Load(
      "call 1f\n"
      "1: pop eax\n"
      "add eax, 2f - 1b\n"
      "push " + std::to_string(kOwnCode) + "\n"
      "push eax\n"
      "retf\n"
      "2: lidt [IDTR]\n"
      "int 0x30\n"
      "mov eax, cs\n"
      "mov [MARK], eax\n"
      "hlt\n" +
      Slot(0) +
      "mov eax, cs\n"
      "mov [INNER_CS], eax\n"
      "mov eax, [esp + 4]\n"
      "mov [SAVED_CS], eax\n"
      "iret\n");
  const board::CpuRunResult result = cpu.Run();
  ASSERT_EQ(result.stop, CpuStop::kHalted) << result.detail;
  EXPECT_EQ(Word(cputest::kInnerCs), cputest::kCodeSelector);
  EXPECT_EQ(Word(cputest::kSavedCs), kOwnCode);
  EXPECT_EQ(Word(cputest::kMark), kOwnCode);
}

}  // namespace
