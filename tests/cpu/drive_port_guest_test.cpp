// The drive port end to end: the board kernel's drive client and a small
// guest (drive_port_guest.c), compiled freestanding by the board's 32-bit
// compiler, run on the board's processor with the port attached; the file
// the guest wrote, renamed and read back must lie on the drive's folder as
// it was written. Skipped where the compiler is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/cpu.h"
#include "board/drive_port.h"
#include "board/drive_port_regs.h"
#include "image/pe_headers.h"
#include "tests/cpu/toolchain.h"

namespace {

constexpr char kCompiler[] = "i686-w64-mingw32-gcc";
constexpr std::uint32_t kLoadAddress = board::Ram::kLoadWindowBase;
constexpr std::uint32_t kReportAddress = 0x80000;
constexpr std::uint32_t kStackTop = 0xA0000;
constexpr std::uint64_t kHangBudget = 200000;  // blocks: far beyond the guest's work
constexpr std::uint32_t kBoardRamMb = 8;
constexpr char kAlignment[] = "0x200";  // sections at their relative address in the file

// The guest's report, in its word order.
enum ReportWord : std::uint32_t { kPresent, kFailedStep, kFailedError, kSize, kStaleRead };

constexpr char kText[] = "written on the board's processor\r\n";  // what the guest writes

// As the C firmware example is built: freestanding, nothing in .bss, linked
// at the load address with each section at its relative address in the file.
std::string BuildCommand(const cputest::ScratchDir& dir) {
  const std::string source = MR417_SOURCE_DIR;
  return std::string(kCompiler) +
         " -std=c11 -O2 -Wall -Wextra -Wpedantic -Wconversion -Werror -ffreestanding -nostdlib"
         " -fno-asynchronous-unwind-tables -fno-zero-initialized-in-bss -fno-common"
         " -fno-stack-check -fno-stack-protector -I'" +
         source +
         "'"
         " -Wl,--image-base," +
         std::to_string(kLoadAddress) + " -Wl,--section-alignment," + kAlignment + " -Wl,--file-alignment," +
         kAlignment +
         " -Wl,--entry,_guest_start"
         " -Wl,--disable-dynamicbase -Wl,--disable-reloc-section"
         " -o '" +
         dir.File("guest.exe") + "' '" + source + "/tests/cpu/drive_port_guest.c' '" + source +
         "/ports/board32/drive_client.c' -lgcc";
}

class DrivePortGuest : public testing::Test {
 protected:
  DrivePortGuest() {
    board::BoardConfig config;
    config.ramMb = kBoardRamMb;
    config.driveDir = drive_.Path();
    board_ = std::make_unique<board::Board>(config);
    board::AttachDrivePort(*board_);
  }

  [[nodiscard]] std::uint32_t Report(ReportWord word) const {
    const std::uint8_t* at = board_->Memory().At(kReportAddress + word * sizeof(std::uint32_t), sizeof(std::uint32_t));
    return ReadLe32(at);
  }

  cputest::ScratchDir build_;
  cputest::ScratchDir drive_;
  std::unique_ptr<board::Board> board_;
};

TEST_F(DrivePortGuest, guest_writes_renames_and_reads_back_a_file_on_the_drive) {
  if (cputest::RunCommand(std::string("command -v ") + kCompiler).exitCode != 0) {
    GTEST_SKIP() << kCompiler << " is not installed (scripts/deps.sh installs it)";
  }
  const cputest::CommandResult built = cputest::RunCommand(BuildCommand(build_));
  ASSERT_EQ(built.exitCode, 0) << built.output;
  const std::string file = cputest::ReadText(build_.File("guest.exe"));
  const std::vector<std::uint8_t> image(file.begin(), file.end());

  PeHeaders headers;
  ASSERT_EQ(WalkPeHeaders(image.data(), static_cast<std::uint32_t>(image.size()), &headers), PeWalkStatus::kOk);
  std::uint8_t* loaded = board_->Memory().At(kLoadAddress, static_cast<std::uint32_t>(image.size()));
  ASSERT_NE(loaded, nullptr);
  std::copy(image.begin(), image.end(), loaded);
  board::X86Cpu cpu(board_->Memory(), board_->Bus());
  ASSERT_TRUE(cpu.CallWithStack(kLoadAddress + headers.entryPoint, kStackTop, kReportAddress,
                                /*interruptsEnabled=*/false));
  const board::CpuRunResult run = cpu.Run(kHangBudget);
  ASSERT_EQ(run.stop, board::CpuStop::kReturned) << run.detail;

  EXPECT_EQ(Report(kPresent), 1u);
  EXPECT_EQ(Report(kFailedStep), 0u) << "error " << Report(kFailedError);
  EXPECT_EQ(Report(kSize), sizeof kText - 1);
  EXPECT_EQ(Report(kStaleRead), DRVP_ERR_HANDLE);
  // Bytes as the guest wrote them, under the name it renamed to, and the temporary name gone.
  EXPECT_EQ(cputest::ReadText(drive_.File("GUEST.TXT")), kText);
  EXPECT_FALSE(std::filesystem::exists(drive_.File("Guest.tmp")));
}

}  // namespace
