// The drive port end to end: the board kernel's drive client and a small
// guest (drive_port_guest.c), compiled freestanding by the board's 32-bit
// compiler, run on the board's processor with the port attached; the file
// the guest wrote, renamed and read back must lie on the drive's folder as
// it was written. Skipped where the compiler is not installed.
#include <gtest/gtest.h>

#include <filesystem>

#include "board/cpu.h"
#include "board/drive_port.h"
#include "board/drive_port_regs.h"
#include "tests/cpu/c_guest.h"

namespace {

constexpr std::uint64_t kHangBudget = 200000;  // blocks: far beyond the guest's work

// The guest's report, in its word order.
enum ReportWord : std::uint32_t { kPresent, kFailedStep, kFailedError, kSize, kStaleRead };

constexpr char kText[] = "written on the board's processor\r\n";  // what the guest writes

class DrivePortGuest : public cputest::BoardGuestTest {
 protected:
  DrivePortGuest() { board::AttachDrivePort(*board_); }
};

TEST_F(DrivePortGuest, guest_writes_renames_and_reads_back_a_file_on_the_drive) {
  if (!cputest::GuestCompilerInstalled()) {
    GTEST_SKIP() << cputest::kGuestCompiler << " is not installed (scripts/deps.sh installs it)";
  }
  board::X86Cpu cpu(board_->Memory(), board_->Bus());
  ASSERT_TRUE(Ready(cpu, {"tests/cpu/drive_port_guest.c", "ports/board32/drive_client.c"}));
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
