// Firmware images running on a board's processor after the hand-over the
// launcher makes: loaded at 0x110000 as the file lies, headers patched, the
// interrupt controllers masked, entered on the .stack section's top with
// that top as argument. Two kinds of image: our own writer's (both
// alignments) and one the host's linker made from assembler source. What
// each reports from inside must match what the launcher set up.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "board/board.h"
#include "board/cpu.h"
#include "board/firmware_services.h"
#include "image/marker_values.h"
#include "image/pe_headers.h"
#include "tests/cpu/toolchain.h"
#include "tests/event_text.h"
#include "tools/test_firmware.h"

namespace {

namespace svc = board::fwsvc;
using board::CpuStop;
using svc::ReportField;

constexpr std::uint32_t kLoadAddress = board::Ram::kLoadWindowBase;
// 0xFB is 1111 1011 in binary: a set bit masks its line, so only IRQ 2, the line the slave
// controller hangs on, stays open.
constexpr std::uint8_t kMasterMaskAllButCascade = 0xFB;  // as the launcher leaves the 8259s
constexpr std::uint8_t kSlaveMaskAll = 0xFF;
constexpr double kTimeScale = 1000.0;                    // board ms pass in host us
constexpr std::uint64_t kHangBudget = 200000;            // blocks: far beyond any test firmware's work

// Assembler source of a firmware that does what the test firmware does by
// default: report its entry state, print a banner, confirm the boot, halt.
std::string LinkedFirmwareSource() {
  // The constants go in front of the code as .equ lines taken from the C++ headers, so the
  // assembler text follows the device's port and field numbers without a second copy of them.
  std::string s;
  const auto equ = [&s](const std::string& name, std::uint32_t value) {
    s += ".equ " + name + ", " + std::to_string(value) + "\n";
  };
  equ("BASE", kLoadAddress);
  // The file offset of the PE signature is left out here and added at run time from ebx. With a
  // load address of 0x110000 this is 0x110018 (4 signature bytes, 20 of file header); for a
  // signature at 0x80 the entry point field is then read at 0x80 + 0x110018 + 16 = 0x1100A8.
  equ("OPTIONAL_HEADER", kLoadAddress + pe::kPeSignatureSize + pe::kFileHeaderSize);
  equ("PORT_CONSOLE", svc::kBasePort + svc::kRegConsole);
  equ("PORT_COMMAND", svc::kBasePort + svc::kRegCommand);
  equ("PORT_FIELD", svc::kBasePort + svc::kRegField);
  equ("PORT_VALUE", svc::kBasePort + svc::kRegValue);
  equ("CMD_CONFIRM", svc::kCmdConfirmBoot);
  equ("CMD_STORE", svc::kCmdStoreField);
  equ("CMD_SEND", svc::kCmdSendReport);
  const auto field = [&equ](const char* name, ReportField f) { equ(name, static_cast<std::uint32_t>(f)); };
  field("F_ESP", ReportField::kEsp);
  field("F_ARGUMENT", ReportField::kArgument);
  field("F_RETURN", ReportField::kReturnAddress);
  field("F_EFLAGS", ReportField::kEflags);
  field("F_MASTER", ReportField::kPicMasterMask);
  field("F_SLAVE", ReportField::kPicSlaveMask);
  field("F_ENTRY", ReportField::kEntryPoint);
  field("F_CODE", ReportField::kBaseOfCode);
  field("F_DATA", ReportField::kBaseOfData);
  field("F_DIR0", ReportField::kDataDirectory0);
  field("F_DIR1", ReportField::kDataDirectory1);
  // ESP is taken before the first call, and every later push is undone, so [esp] and [esp+4] still
  // name the launcher's two stack words. The report routine takes the value in eax and the field
  // number in ecx and overwrites eax and edx; ebx survives it and can hold the header offset
  // throughout. Field and value must both be out before the store command. Offsets 16, 20 and 24
  // are the entry point, code base and data base, 96 and 104 the first two data directories.
  s += R"(
.text
.globl _start
_start:
  mov eax, esp
  mov ecx, F_ESP
  call report
  mov eax, [esp+4]
  mov ecx, F_ARGUMENT
  call report
  mov eax, [esp]
  mov ecx, F_RETURN
  call report
  pushfd
  pop eax
  mov ecx, F_EFLAGS
  call report
  in al, 0x21
  movzx eax, al
  mov ecx, F_MASTER
  call report
  in al, 0xA1
  movzx eax, al
  mov ecx, F_SLAVE
  call report
  mov ebx, [BASE + 0x3C]
  mov eax, [ebx + OPTIONAL_HEADER + 16]
  mov ecx, F_ENTRY
  call report
  mov eax, [ebx + OPTIONAL_HEADER + 20]
  mov ecx, F_CODE
  call report
  mov eax, [ebx + OPTIONAL_HEADER + 24]
  mov ecx, F_DATA
  call report
  mov eax, [ebx + OPTIONAL_HEADER + 96]
  mov ecx, F_DIR0
  call report
  mov eax, [ebx + OPTIONAL_HEADER + 104]
  mov ecx, F_DIR1
  call report
  mov edx, PORT_COMMAND
  mov al, CMD_SEND
  out dx, al
  mov esi, offset banner
  mov edx, PORT_CONSOLE
print:
  lodsb
  test al, al
  jz printed
  out dx, al
  jmp print
printed:
  mov edx, PORT_COMMAND
  mov al, CMD_CONFIRM
  out dx, al
halt:
  cli
  hlt
  jmp halt
report:
  push eax
  mov edx, PORT_FIELD
  mov eax, ecx
  out dx, al
  pop eax
  mov edx, PORT_VALUE
  out dx, eax
  mov edx, PORT_COMMAND
  mov al, CMD_STORE
  out dx, al
  ret
.data
banner: .asciz "Linked firmware running\r\n"
.asciz "FirmwareDate:linked"
)";
  // The marker is pasted between quotes in assembler source, so a quote or backslash in it would
  // change its bytes. It joins the .data section opened above, and .ascii adds no terminating
  // zero.
  s += ".ascii \"" + std::string(kFirmwareMarker) + "\"\n";
  // With file data, so that the sections after it keep offset == RVA.
  s += ".section .stack,\"aw\"\n.space 0x1000\n";
  return s;
}

// The link address has to equal the load address: Enter copies the file and applies only the
// header patches, so an absolute operand such as the banner's offset must already be right in the
// file.
std::vector<std::uint8_t> LinkedFirmware(std::uint32_t alignment) {
  std::vector<std::uint8_t> image = cputest::LinkPe(LinkedFirmwareSource(), kLoadAddress, alignment);
  fwbuild::SealImage(image);
  return image;
}

// A board with drive C:, the firmware services device, and a processor
// entered the way the launcher enters an image. The services' power-off is
// the test seam: recorded, and the processor stopped, instead of ending the
// process.
class FirmwareRunTest : public testing::Test {
 protected:
  FirmwareRunTest() {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the board is built on the folder. Binary mode keeps the CR LF pairs as written.
    std::ofstream(drive_.File("LOADER.CFG"), std::ios::binary) << kLoaderCfg;
    board::BoardConfig config;
    config.ramMb = 8;
    config.driveDir = drive_.Path();
    config.timeScale = kTimeScale;
    config.eventsPath = drive_.File("events.jsonl");
    board_ = std::make_unique<board::Board>(config);
    // The empty sink keeps the firmware's text out of the test output; the capture started next is
    // what the tests compare with the banner.
    board_->Display().SetSink([](std::string_view) {});
    board_->Display().StartCapture();
    board::FirmwareServicesBackend backend = board::BoardFirmwareBackend(*board_);
    // Only this callback of the board's own backend is replaced. It uses cpu_, which is null until
    // Enter has run, so no power-on may be ended before that. The time is noted before the stop is
    // requested, and the run then ends with kStopRequested.
    backend.endPowerOn = [this](board::PowerEnd end, std::string_view cause) {
      endRequests_.push_back({end, std::string(cause), board_->Clock().NowMs()});
      cpu_->RequestStop();
    };
    auto services = std::make_unique<board::FirmwareServices>(std::move(backend));
    // The plain pointer is taken before ownership moves to the board; it is valid only as long as
    // board_ lives.
    services_ = services.get();
    board_->Attach(std::move(services), svc::kBasePort, svc::kPortCount);
  }

  // Loads, patches and enters the image as the launcher does; returns the
  // headers as the file had them, before the patch.
  PeHeaders Enter(const std::vector<std::uint8_t>& image) {
    PeHeaders headers;
    // A fatal ASSERT cannot be used here, because it returns without a value and this function
    // returns the headers.
    EXPECT_EQ(WalkPeHeaders(image.data(), static_cast<std::uint32_t>(image.size()), &headers),
              PeWalkStatus::kOk);
    std::uint8_t* loaded = board_->Memory().At(kLoadAddress, static_cast<std::uint32_t>(image.size()));
    std::copy(image.begin(), image.end(), loaded);
    // Relative addresses become absolute ones in the loaded copy only: a field holding 0x1000
    // becomes 0x111000 for a load address of 0x110000. The caller's image stays as it was, and the
    // tests compute their expected values from it.
    ForEachPePatch(loaded, headers,
                   [&](const PePatch& patch) { WriteLe32(loaded + patch.offset, patch.value + kLoadAddress); });
    // Both masks must be set before the run, since the firmware reads them back through the same
    // bus and reports them.
    board_->Bus().Write8(0x21, kMasterMaskAllButCascade);
    board_->Bus().Write8(0xA1, kSlaveMaskAll);
    cpu_ = std::make_unique<board::X86Cpu>(board_->Memory(), board_->Bus());
    // The entry point is relative and gets the load address added; the stack top is passed on
    // unchanged, once as the stack and once as the argument.
    EXPECT_TRUE(cpu_->CallWithStack(kLoadAddress + headers.entryPoint, headers.stackTop, headers.stackTop,
                                    /*interruptsEnabled=*/false));
    return headers;
  }

  [[nodiscard]] std::string LoaderCfg() const { return cputest::ReadText(drive_.File("LOADER.CFG")); }

  // The last line ends in CR LF, so a confirmation appended to the file stands on a line of its
  // own; the tests compare the whole file, which also shows that the earlier lines were left
  // alone.
  static constexpr char kLoaderCfg[] = "FW1=C:\\RIZEZU1.BIN\r\nBOOTHISTORY=0\r\nLASTBOOT=1\r\n";
  struct EndRequest {
    board::PowerEnd end;
    std::string cause;
    std::uint32_t atMs;
  };

  // Members are destroyed in reverse order, so the processor goes before the board whose memory
  // and bus it was given, and the drive folder goes last. Keep this order when adding members.
  cputest::ScratchDir drive_;
  std::unique_ptr<board::Board> board_;
  board::FirmwareServices* services_ = nullptr;
  std::unique_ptr<board::X86Cpu> cpu_;
  std::vector<EndRequest> endRequests_;
};

struct KindCase {
  std::string name;
  // A function rather than the bytes, so that an image is assembled and linked inside its own test
  // and not while the test cases are being registered.
  std::function<std::vector<std::uint8_t>()> build;
  std::string banner;
};
// PrintToStringParamName uses this output as the test's name suffix, so case names may hold only
// letters, digits and underscores.
std::ostream& operator<<(std::ostream& out, const KindCase& c) { return out << c.name; }

class FirmwareKindTest : public FirmwareRunTest, public testing::WithParamInterface<KindCase> {
 public:
  void SetUp() override {
    // True only for names that begin with "linked", so the prefix of a case name decides whether
    // the linker is needed. A fatal failure in SetUp keeps the test body from running.
    if (GetParam().name.rfind("linked", 0) == 0) {
      ASSERT_TRUE(cputest::LinkerHasPe()) << "the linker cannot write PE32 images (i386pe)";
    }
  }
};

TEST_P(FirmwareKindTest, reports_the_entry_the_launcher_made_confirms_and_halts) {
  const std::vector<std::uint8_t> image = GetParam().build();
  const PeHeaders original = Enter(image);
  // The budget turns a firmware that never halts into a kBudgetSpent failure instead of a test
  // that hangs.
  const board::CpuRunResult result = cpu_->Run(kHangBudget);
  ASSERT_EQ(result.stop, CpuStop::kHalted) << board::CpuStopName(result.stop) << " " << result.detail;
  EXPECT_FALSE(result.interruptsEnabled);

  const std::optional<board::FirmwareReport> report = services_->LastReport();
  ASSERT_TRUE(report.has_value());
  const auto patched = [](std::uint32_t value) { return value + kLoadAddress; };
  // Reads the entry's address from the unpatched image and predicts what the firmware should see:
  // 0x3000 gives 0x113000 for a load address of 0x110000, while an unused entry stays 0.
  const auto directory = [&](std::uint32_t index) {
    const std::uint32_t rva =
        ReadLe32(image.data() + original.dataDirectoryOffset + index * pe::kDataDirectoryEntrySize);
    return rva != 0 ? patched(rva) : 0;  // only entries in use are moved
  };
  const struct {
    ReportField field;
    std::uint32_t expected;
  } kExpected[] = {
      {ReportField::kArgument, original.stackTop},
      {ReportField::kEsp, original.stackTop - 8},
      {ReportField::kReturnAddress, board::X86Cpu::kReturnStubAddress},
      {ReportField::kPicMasterMask, kMasterMaskAllButCascade},
      {ReportField::kPicSlaveMask, kSlaveMaskAll},
      {ReportField::kEntryPoint, patched(original.entryPoint)},
      {ReportField::kBaseOfCode, patched(original.baseOfCode)},
      {ReportField::kBaseOfData, patched(original.baseOfData)},
      {ReportField::kDataDirectory0, directory(0)},
      {ReportField::kDataDirectory1, directory(1)},
  };
  for (const auto& row : kExpected) {
    SCOPED_TRACE(svc::kReportFieldNames[static_cast<int>(row.field)]);
    // Get returns an optional, so a field the firmware never stored fails here as well as one with
    // a wrong value.
    EXPECT_EQ(report->Get(row.field), row.expected);
  }
  EXPECT_NE(directory(1), 0u);  // the patch is visible in at least one entry
  ASSERT_TRUE(report->Get(ReportField::kEflags).has_value());
  // Only the interrupt flag is checked; the other flag bits are not part of what this test fixes.
  EXPECT_EQ(*report->Get(ReportField::kEflags) & board::X86Cpu::kInterruptFlag, 0u);

  EXPECT_EQ(LoaderCfg(), std::string(kLoaderCfg) + "FIRMWARE BOOTOK!\r\n");
  EXPECT_EQ(board_->Display().Captured(), GetParam().banner);
  const std::string events = eventtext::Undated(cputest::ReadText(drive_.File("events.jsonl")));
  // The comma after the number makes the match cover all of it: without it, an expected 1179648
  // would also be found in 11796480.
  EXPECT_NE(events.find(R"("event":"firmware-report","powerOn":1,"argument":)" +
                        std::to_string(original.stackTop) + ","),
            std::string::npos)
      << events;
}

std::vector<std::uint8_t> Built(std::uint32_t alignment) {
  fwbuild::TestFirmwareOptions options;
  options.alignment = alignment;
  // Differs from the linked firmware's banner, so the captured text also tells which kind of image
  // ran.
  options.banner = "Built firmware running\r\n";
  return fwbuild::BuildTestFirmware(options);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FirmwareKindTest,
    testing::Values(KindCase{"built_aligned_512", [] { return Built(0x200); }, "Built firmware running\r\n"},
                    KindCase{"built_aligned_4096", [] { return Built(0x1000); }, "Built firmware running\r\n"},
                    KindCase{"linked_aligned_512", [] { return LinkedFirmware(0x200); },
                             "Linked firmware running\r\n"},
                    KindCase{"linked_aligned_4096", [] { return LinkedFirmware(0x1000); },
                             "Linked firmware running\r\n"}),
    testing::PrintToStringParamName());

// The test firmware's behaviour options, each run on the board.
struct BehaviourCase {
  std::string name;
  // A plain function pointer is enough because the lambdas below capture nothing; kResetAfterMs is
  // a namespace constant and needs no capture.
  void (*configure)(fwbuild::TestFirmwareOptions&);
  // Besides being the expected result, this selects the budget: only a case that expects
  // kBudgetSpent runs with a limit.
  CpuStop stop;
  bool confirmed;
  bool resetRequested;
};
std::ostream& operator<<(std::ostream& out, const BehaviourCase& c) { return out << c.name; }

class FirmwareBehaviourTest : public FirmwareRunTest, public testing::WithParamInterface<BehaviourCase> {};

// Board milliseconds: at a time scale of 1000 they pass in about 3 ms of host time.
constexpr std::uint32_t kResetAfterMs = 3000;

TEST_P(FirmwareBehaviourTest, runs_as_its_options_say) {
  const BehaviourCase& c = GetParam();
  fwbuild::TestFirmwareOptions options;
  c.configure(options);
  Enter(fwbuild::BuildTestFirmware(options));
  // Taken after the entry is set up but before the first instruction runs, so the firmware's delay
  // cannot have begun earlier than this.
  const std::uint32_t startMs = board_->Clock().NowMs();
  // The cases that end by themselves pass 0 and are expected to run on to their halt or stop
  // request, however many blocks that takes.
  const board::CpuRunResult result = cpu_->Run(c.stop == CpuStop::kBudgetSpent ? kHangBudget : 0);
  EXPECT_EQ(result.stop, c.stop) << board::CpuStopName(result.stop) << " " << result.detail;

  EXPECT_EQ(LoaderCfg(), std::string(kLoaderCfg) + (c.confirmed ? "FIRMWARE BOOTOK!\r\n" : ""));
  EXPECT_EQ(board_->Display().Captured(), options.banner);
  // Fatal, because the checks below index the first request. A firmware that was not told to reset
  // must leave the list empty.
  ASSERT_EQ(endRequests_.size(), c.resetRequested ? 1u : 0u);
  if (c.resetRequested) {
    EXPECT_EQ(endRequests_[0].end, board::PowerEnd::kReset);
    EXPECT_EQ(endRequests_[0].cause, "firmware");
    // The unsigned difference stays right even if the millisecond counter wraps in between. Only
    // the lower bound is checked, as a busy host can make the reset late.
    EXPECT_GE(endRequests_[0].atMs - startMs, kResetAfterMs);  // not before its time
  }
  if (c.stop == CpuStop::kBudgetSpent) {
    // The second run goes on from where the first was cut; a firmware that was merely slow to halt
    // would be likely to end here with kHalted.
    EXPECT_EQ(cpu_->Run(kHangBudget).stop, CpuStop::kBudgetSpent);  // still spinning
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, FirmwareBehaviourTest,
    testing::Values(
        BehaviourCase{"halts_without_confirming_or_printing",
                      [](fwbuild::TestFirmwareOptions& o) {
                        o.confirmBoot = false;
                        // The test compares the captured text with this option, so an empty banner
                        // means that nothing at all may be printed.
                        o.banner.clear();
                      },
                      CpuStop::kHalted, false, false},
        BehaviourCase{"confirms_then_resets_after_3000_ms",
                      [](fwbuild::TestFirmwareOptions& o) { o.resetAfterMs = kResetAfterMs; },
                      CpuStop::kStopRequested, true, true},
        BehaviourCase{"confirms_then_hangs",
                      [](fwbuild::TestFirmwareOptions& o) { o.hang = true; },
                      CpuStop::kBudgetSpent, true, false}),
    testing::PrintToStringParamName());

}  // namespace
