// The board kernel's runtime library (ports/board32/rtl) on the board's own
// processor: a guest (rtl_guest_*.cpp), built freestanding with the runtime
// and the drive client by the board's 32-bit compiler (CMakeLists.txt says
// how), runs one scenario per power-on with the drive port attached. The guest checks the
// program's side and reports through RAM; the test checks the drive's
// folder and, for formatting, that the expected texts are what the native
// layer's formatter (the host's snprintf) gives. Skipped where the compiler
// is not installed.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/cpu.h"
#include "board/drive_port.h"
#include "image/pe_headers.h"
#include "tests/board32/rtl_format_cases.h"
#include "tests/board32/rtl_guest_report.h"
#include "tests/cpu/toolchain.h"

namespace {

using rtl_guest::Report;

constexpr std::uint32_t kLoadAddress = board::Ram::kLoadWindowBase;  // the guest's image base (CMakeLists.txt)
constexpr std::uint32_t kReportAddress = 0x80000;
constexpr std::uint32_t kStackTop = 0xA0000;
constexpr std::uint64_t kHangBudget = 50000000;  // blocks: far beyond any scenario's work
constexpr std::uint32_t kBoardRamMb = 8;
constexpr std::size_t kStreamBufferEdge = 4095;  // the guest's CR falls on the stream buffer's last byte

struct DriveFile {
  std::string name;
  std::string bytes;
};

struct Scenario {
  std::string name = {};
  rtl_guest::Scenario id = rtl_guest::kFormatting;
  std::vector<DriveFile> before = {};  // put on the drive before the power-on
  std::vector<DriveFile> after = {};   // on the drive, byte for byte, afterwards
  bool formatting = false;             // also hold the format table against the host's snprintf
  std::string stopsWith = {};          // the guest is to stop in its fatal hook, logging this; "" to return
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class RuntimeOnBoard : public testing::TestWithParam<Scenario> {
 protected:
  static void SetUpTestSuite() {
#ifdef MR417_RTL_GUEST
    const std::string file = cputest::ReadText(MR417_RTL_GUEST);
    image_ = new std::vector<std::uint8_t>(file.begin(), file.end());
#endif
  }

  static void TearDownTestSuite() {
    delete image_;
    image_ = nullptr;
  }

  void PutOnDrive(const DriveFile& file) const {
    std::ofstream(drive_.File(file.name), std::ios::binary) << file.bytes;
  }

  // One power-on running the scenario; the report as the guest left it.
  Report Run(rtl_guest::Scenario scenario) {
    board::BoardConfig config;
    config.ramMb = kBoardRamMb;
    config.driveDir = drive_.Path();
    board::Board board(config);
    board::AttachDrivePort(board);
    PeHeaders headers;
    EXPECT_EQ(WalkPeHeaders(image_->data(), static_cast<std::uint32_t>(image_->size()), &headers), PeWalkStatus::kOk);
    std::uint8_t* loaded = board.Memory().At(kLoadAddress, static_cast<std::uint32_t>(image_->size()));
    EXPECT_NE(loaded, nullptr);
    if (loaded == nullptr) return {};
    std::copy(image_->begin(), image_->end(), loaded);
    auto* report = reinterpret_cast<Report*>(board.Memory().At(kReportAddress, sizeof(Report)));
    report->scenario = scenario;
    board::X86Cpu cpu(board.Memory(), board.Bus());
    EXPECT_TRUE(cpu.CallWithStack(kLoadAddress + headers.entryPoint, kStackTop, kReportAddress,
                                  /*interruptsEnabled=*/false));
    run_ = cpu.Run(kHangBudget);
    Report copy;
    std::memcpy(&copy, report, sizeof copy);
    return copy;
  }

  static std::vector<std::uint8_t>* image_;  // null when the guest could not be built
  cputest::ScratchDir drive_;
  board::CpuRunResult run_;
};

std::vector<std::uint8_t>* RuntimeOnBoard::image_ = nullptr;

// The host's snprintf gives every expected text of the format table: the
// table holds the native layer's behaviour, not a guess at it. Not declared
// printf-like, as the guest's check is not.
void ExpectHostFormats(const char* name, const char* expected, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  EXPECT_STREQ(text, expected) << name;
}

TEST_P(RuntimeOnBoard, scenario_passes_on_the_board_processor) {
  const Scenario& scenario = GetParam();
  if (scenario.formatting) {
#define RTL_HOST_CASE(name, expected, ...) ExpectHostFormats(#name, expected, __VA_ARGS__);
    RTL_FORMAT_CASES(RTL_HOST_CASE)
#undef RTL_HOST_CASE
  }
  if (image_ == nullptr) GTEST_SKIP() << "i686-w64-mingw32-g++ was not found when the build was configured";
  ASSERT_FALSE(image_->empty()) << "the guest image is empty";

  for (const DriveFile& file : scenario.before) PutOnDrive(file);
  std::filesystem::create_directory(drive_.File(rtl_guest::kFolderName));
  const Report report = Run(scenario.id);
  if (scenario.stopsWith.empty()) {
    EXPECT_EQ(run_.stop, board::CpuStop::kReturned) << run_.detail;
    EXPECT_EQ(report.finished, rtl_guest::kFinishedMark);
    EXPECT_EQ(report.failures, 0u) << report.log;
  } else {
    // Halted in the fatal hook, whose reason is the one failure logged.
    EXPECT_EQ(run_.stop, board::CpuStop::kHalted) << run_.detail;
    EXPECT_NE(report.finished, rtl_guest::kFinishedMark);
    EXPECT_EQ(report.failures, 1u) << report.log;
    EXPECT_NE(std::string(report.log).find(scenario.stopsWith), std::string::npos) << report.log;
  }
  for (const DriveFile& file : scenario.after) {
    EXPECT_EQ(cputest::ReadText(drive_.File(file.name)), file.bytes) << file.name;
  }
}

std::string LongLineOnDrive() {
  std::string line;
  constexpr int kLongLine = 600;  // as the guest writes it
  for (int i = 0; i < kLongLine; ++i) line += static_cast<char>('a' + i % 26);
  return line + "\r\nLASTBOOT=2\r\n\r\n";
}

std::string EveryByteValue() {
  std::string bytes;
  constexpr int kByteValues = 256;
  for (int i = 0; i < kByteValues; ++i) bytes += static_cast<char>(i);
  return bytes;
}

using rtl_guest::kAppendFile;
using rtl_guest::kExistingFile;
using rtl_guest::kLoneCrFile;
using rtl_guest::kNoFinalNewlineFile;

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RuntimeOnBoard,
    testing::Values(
        Scenario{.name = "formatting", .id = rtl_guest::kFormatting, .formatting = true},
        Scenario{.name = "text_mode_writes_crlf_and_reads_lf",
                 .id = rtl_guest::kTextRoundTrip,
                 .before = {{kNoFinalNewlineFile, rtl_guest::kNoFinalNewlineBytes},
                            {kLoneCrFile, rtl_guest::kLoneCrBytes}},
                 .after = {{"TEXT.TXT", LongLineOnDrive()}, {"EDGE.TXT", std::string(kStreamBufferEdge, 'x') + "\r\ny"}}},
        Scenario{.name = "binary_mode_keeps_every_byte",
                 .id = rtl_guest::kBinaryMode,
                 .after = {{"BYTES.BIN", EveryByteValue()}}},
        Scenario{.name = "append_lands_at_the_end_after_a_seek",
                 .id = rtl_guest::kAppend,
                 .before = {{kAppendFile, rtl_guest::kAppendBefore}},
                 .after = {{kAppendFile, rtl_guest::kAppendAfter}}},
        Scenario{.name = "seek_and_tell_count_drive_bytes",
                 .id = rtl_guest::kSeekAndTell,
                 .before = {{kNoFinalNewlineFile, rtl_guest::kNoFinalNewlineBytes}},
                 .after = {{"SEEK.BIN", "012AB56789"}}},
        Scenario{.name = "file_errors_fail_without_harm",
                 .id = rtl_guest::kFileErrors,
                 .before = {{kExistingFile, "taken"}},
                 .after = {{kExistingFile, "taken"}}},
        Scenario{.name = "heap_allocates_merges_and_runs_out", .id = rtl_guest::kHeap},
        Scenario{.name = "c_library_edges", .id = rtl_guest::kCLibrary},
        Scenario{.name = "locks_are_given_back_and_never_nested", .id = rtl_guest::kLockHooks},
        Scenario{.name = "plain_new_without_memory_stops_in_the_fatal_hook",
                 .id = rtl_guest::kOutOfMemory,
                 .stopsWith = "out of memory"}),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
