// The board's processor on a RAM and an I/O bus of its own, running code the
// host's assembler wrote. Covers: how each kind of stop is reported (HLT with
// IF clear and set, return from the entry, each fault class), the word and
// dword port cycles on the byte-wide bus, the entry stack, and runs cut by a
// budget or a stop request that continue without losing an instruction.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "board/cpu.h"
#include "tests/cpu/toolchain.h"

namespace {

using board::CpuStop;
using board::X86Cpu;

constexpr std::uint32_t kCodeAddress = 0x1000;
constexpr std::uint32_t kStackTop = 0x8000;
constexpr std::uint32_t kResultAddress = 0x2000;  // where snippets store what they computed
constexpr std::uint16_t kDevicePort = 0x500;

// Answers reads with 0xA0 + offset, one register a port, and records nothing:
// the bus log shows the cycles.
class ByteRegisters : public board::IoDevice {
 public:
  std::uint8_t Read8(std::uint16_t offset) override { return static_cast<std::uint8_t>(0xA0 + offset); }
  void Write8(std::uint16_t, std::uint8_t) override {}
  std::uint16_t Read16(std::uint16_t offset) override {
    return static_cast<std::uint16_t>(Read8(offset) | (Read8(static_cast<std::uint16_t>(offset + 1)) << 8));
  }
};

class CpuTest : public testing::Test {
 protected:
  CpuTest() { bus_.Map(kDevicePort, 8, &device_); }

  // Assembles source to kCodeAddress and builds the processor on it.
  X86Cpu& Load(const std::string& source, bool interruptsEnabled = false) {
    const std::vector<std::uint8_t> code = cputest::AssembleFlat(source);
    std::copy(code.begin(), code.end(), ram_.Data() + kCodeAddress);
    cpu_ = std::make_unique<X86Cpu>(ram_, bus_);
    EXPECT_TRUE(cpu_->CallWithStack(kCodeAddress, kStackTop, 0xC0FFEE, interruptsEnabled));
    return *cpu_;
  }
  std::uint32_t Word(std::uint32_t address) const {
    const std::uint8_t* at = ram_.Data() + address;
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
  }

  board::Ram ram_{2};
  board::IoBus bus_;
  ByteRegisters device_;
  std::unique_ptr<X86Cpu> cpu_;
};

TEST_F(CpuTest, entry_stack_holds_argument_above_the_return_stub) {
  X86Cpu& cpu = Load("hlt");
  EXPECT_EQ(cpu.Esp(), kStackTop - 8);
  EXPECT_EQ(Word(kStackTop - 4), 0xC0FFEEu);
  EXPECT_EQ(Word(kStackTop - 8), X86Cpu::kReturnStubAddress);
  EXPECT_EQ(cpu.Eip(), kCodeAddress);
  // Stack words that would not land in RAM: the push would fault.
  for (const std::uint32_t top : {0u, 4u, ram_.Size() + 8}) {
    SCOPED_TRACE(top);
    EXPECT_FALSE(cpu.CallWithStack(kCodeAddress, top, 0, false));
  }
}

struct StopCase {
  std::string name;
  std::string source;
  bool interruptsEnabled;  // at entry
  CpuStop stop;
  bool interruptsAtStop;   // IF as the stop left it
  std::string detail;      // a part of the fault text
};
std::ostream& operator<<(std::ostream& out, const StopCase& c) { return out << c.name; }

class CpuStopTest : public CpuTest, public testing::WithParamInterface<StopCase> {};

TEST_P(CpuStopTest, reports_why_it_stopped) {
  const StopCase& c = GetParam();
  const board::CpuRunResult result = Load(c.source, c.interruptsEnabled).Run();
  EXPECT_EQ(result.stop, c.stop) << board::CpuStopName(result.stop) << ": " << result.detail;
  EXPECT_NE(result.detail.find(c.detail), std::string::npos) << result.detail;
  EXPECT_EQ(result.interruptsEnabled, c.interruptsAtStop);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, CpuStopTest,
    testing::Values(
        StopCase{"hlt_with_interrupts_disabled", "hlt", false, CpuStop::kHalted, false, ""},
        StopCase{"hlt_after_sti", "sti\nhlt", false, CpuStop::kHalted, true, ""},
        StopCase{"entered_with_interrupts_enabled_then_hlt", "hlt", true, CpuStop::kHalted, true, ""},
        StopCase{"cli_then_hlt_after_entry_with_interrupts", "cli\nhlt", true, CpuStop::kHalted, false, ""},
        StopCase{"return_from_entry", "ret", false, CpuStop::kReturned, false, ""},
        StopCase{"divide_by_zero", "xor ecx, ecx\ndiv ecx", false, CpuStop::kFault, false, "divide error"},
        StopCase{"undefined_instruction", "ud2", false, CpuStop::kFault, false, "invalid opcode"},
        StopCase{"software_interrupt", "int 0x21", false, CpuStop::kFault, false, "exception 33"},
        StopCase{"read_beyond_ram", "mov eax, [0x10000000]", false, CpuStop::kFault, false,
                 "read of unmapped address 10000000"},
        StopCase{"jump_beyond_ram", "mov eax, 0x20000000\njmp eax", false, CpuStop::kFault, false,
                 "fetch from unmapped address 20000000"},
        StopCase{"write_into_the_return_stub", "mov dword ptr [0xFFFFF000], 0", false, CpuStop::kFault,
                 false, "write to read-only address FFFFF000"},
        StopCase{"stack_below_address_zero", "mov esp, 0\npush eax", false, CpuStop::kFault, false,
                 "write to read-only address FFFFFFFC"}),
    testing::PrintToStringParamName());

// What each IN and OUT width puts on the byte-wide bus, and what an IN reads.
struct PortCase {
  std::string name;
  std::string source;  // dx = kDevicePort + 1; leaves eax at kResultAddress
  std::vector<board::IoAccess> cycles;
  std::uint32_t result;
};
std::ostream& operator<<(std::ostream& out, const PortCase& c) { return out << c.name; }

class CpuPortTest : public CpuTest, public testing::WithParamInterface<PortCase> {};

using Kind = board::IoAccess::Kind;
constexpr std::uint16_t kP = kDevicePort + 1;

TEST_P(CpuPortTest, splits_cycles_for_the_byte_wide_bus) {
  const PortCase& c = GetParam();
  X86Cpu& cpu = Load("mov edx, 0x501\nxor eax, eax\n" + c.source + "\nmov [0x2000], eax\nhlt");
  bus_.SetLogging(true);
  ASSERT_EQ(cpu.Run().stop, CpuStop::kHalted);
  const std::vector<board::IoAccess> log = bus_.TakeLog();
  ASSERT_EQ(log.size(), c.cycles.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].kind, c.cycles[i].kind);
    EXPECT_EQ(log[i].port, c.cycles[i].port);
    EXPECT_EQ(log[i].value, c.cycles[i].value);
  }
  EXPECT_EQ(Word(kResultAddress), c.result);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, CpuPortTest,
    testing::Values(
        PortCase{"in_byte", "in al, dx", {{Kind::kIn8, kP, 0xA1}}, 0xA1},
        PortCase{"in_byte_immediate_port", "in al, 0x80", {{Kind::kIn8, 0x80, 0xFF}}, 0xFF},
        PortCase{"in_word", "in ax, dx", {{Kind::kIn16, kP, 0xA2A1}}, 0xA2A1},
        PortCase{"in_dword_as_two_words", "in eax, dx",
                 {{Kind::kIn16, kP, 0xA2A1}, {Kind::kIn16, kP + 2, 0xA4A3}}, 0xA4A3A2A1},
        PortCase{"out_byte", "mov al, 0x5A\nout dx, al", {{Kind::kOut8, kP, 0x5A}}, 0x5A},
        PortCase{"out_word_low_byte_first", "mov ax, 0x1234\nout dx, ax",
                 {{Kind::kOut8, kP, 0x34}, {Kind::kOut8, kP + 1, 0x12}}, 0x1234},
        PortCase{"out_dword_as_four_bytes", "mov eax, 0x89ABCDEF\nout dx, eax",
                 {{Kind::kOut8, kP, 0xEF}, {Kind::kOut8, kP + 1, 0xCD}, {Kind::kOut8, kP + 2, 0xAB},
                  {Kind::kOut8, kP + 3, 0x89}},
                 0x89ABCDEF}),
    testing::PrintToStringParamName());

// A counting loop cut many times by its budget still counts to the end:
// no instruction is lost or run twice across a stop.
TEST_F(CpuTest, budget_stops_and_the_run_continues_exactly) {
  X86Cpu& cpu = Load(
      "xor ecx, ecx\n"
      "again: inc ecx\n"
      "cmp ecx, 20000\n"
      "jne again\n"
      "mov [0x2000], ecx\n"
      "hlt");
  int cuts = 0;
  board::CpuRunResult result;
  while ((result = cpu.Run(/*blockBudget=*/97)).stop == CpuStop::kBudgetSpent) ++cuts;
  EXPECT_EQ(result.stop, CpuStop::kHalted);
  EXPECT_GT(cuts, 1);
  EXPECT_EQ(Word(kResultAddress), 20000u);
}

// A firmware that hangs is stopped from another thread (the board on reset).
// The request waits until the loop runs: a busy host may start the run late.
TEST_F(CpuTest, stop_request_ends_a_hanging_run) {
  constexpr std::uint32_t kLoopAddress = kCodeAddress + 11;  // after the 10-byte store and cli
  X86Cpu& cpu = Load("mov dword ptr [0x2000], 1\ncli\nhang: jmp hang");
  std::thread stopper([&] {
    std::atomic_ref<std::uint32_t> reached(*reinterpret_cast<std::uint32_t*>(ram_.Data() + kResultAddress));
    while (reached.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cpu.RequestStop();
  });
  const board::CpuRunResult result = cpu.Run();
  stopper.join();
  EXPECT_EQ(result.stop, CpuStop::kStopRequested);
  EXPECT_EQ(result.eip, kLoopAddress);  // at the loop, ready to go on
  EXPECT_EQ(cpu.Run(/*blockBudget=*/10).stop, CpuStop::kBudgetSpent);  // the request was used up
}

}  // namespace
