// The memory-region callback as the platform calls it before main, one fresh
// power-on per case (the callback's copy of the target information lives for
// a whole run). Cases: 64 MB (region 1 ends at 0x4000000), a small board
// above the load window, extended memory ending 1 KB past the window, exactly
// at its end, and below it (no region 1: the length would wrap), and none.
// In every case index 2 ends the list and leaves its outputs alone, and the
// captured kernel values are those of the target information block.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/machine_services.h"
#include "board/board.h"
#include "board/power.h"
#include "platform/startup.h"
#include "platform/x86.h"
#include "tests/machine/power_on_report.h"

namespace {

constexpr int kNoOverride = -1;
constexpr std::uint16_t kCmosIndex = 0x70;
constexpr std::uint16_t kCmosData = 0x71;

// Region 0 as the platform's target information block reports it: 64 KB up
// to the 640 KB line.
constexpr MemoryRegion kRegion0 = {0x10000, 0x90000};
constexpr std::uint32_t kKernelExtMemBase = 0x100000;
constexpr unsigned kUntouched = 0xDEADBEEF;

struct RegionCase {
  std::string name;
  std::uint32_t ramMb;
  int cmosKb;  // written into the CMOS before start-up; kNoOverride keeps the board's
  std::vector<MemoryRegion> regions;
  std::uint32_t capturedLengthKb;
};

void PrintTo(const RegionCase& c, std::ostream* os) { *os << c.name; }

struct Report {
  bool mainRan;
  int regionCount;
  MemoryRegion regions[kMaxMemoryRegions];
  std::uint32_t capturedBase;
  std::uint32_t capturedLengthKb;
  int index2Result;
  unsigned index2Base;
  unsigned index2Length;
};

Report* report = nullptr;  // the child's view of the shared record

int RecordingMain() {
  report->mainRan = true;
  report->regionCount = HeapRegionCount();
  for (int i = 0; i < HeapRegionCount(); ++i) {
    report->regions[i] = HeapRegion(i);
  }
  report->capturedBase = capturedExtMemBase;
  report->capturedLengthKb = capturedExtMemLengthKb;
  report->index2Base = kUntouched;
  report->index2Length = kUntouched;
  report->index2Result = GetMemoryRegion(2, &report->index2Base, &report->index2Length);
  return 0;
}

void SetCmosExtendedKb(board::Board& board, int kb) {
  board.Bus().Write8(kCmosIndex, 0x17);
  board.Bus().Write8(kCmosData, static_cast<std::uint8_t>(kb & 0xFF));
  board.Bus().Write8(kCmosIndex, 0x18);
  board.Bus().Write8(kCmosData, static_cast<std::uint8_t>(kb >> 8));
}

class MemoryRegions : public ::testing::TestWithParam<RegionCase> {};

TEST_P(MemoryRegions, KeepLoadWindowOutOfHeap) {
  const RegionCase& c = GetParam();
  PowerOnReport<Report> shared;
  ASSERT_TRUE(shared.Ready());
  const board::PowerCycleResult result = board::RunPowerCycles(1, [&](int) {
    board::BoardConfig config;
    config.ramMb = c.ramMb;
    board::Board powered(config);
    if (c.cmosKb != kNoOverride) {
      SetCmosExtendedKb(powered, c.cmosKb);
    }
    report = &*shared;
    PlatformStart(GetMemoryRegion, RecordingMain);
  });
  ASSERT_EQ(result.lastEnd, board::PowerEnd::kLoaderReturned);
  ASSERT_TRUE(shared->mainRan);

  ASSERT_EQ(shared->regionCount, static_cast<int>(c.regions.size()));
  for (size_t i = 0; i < c.regions.size(); ++i) {
    SCOPED_TRACE("region " + std::to_string(i));
    EXPECT_EQ(shared->regions[i].base, c.regions[i].base);
    EXPECT_EQ(shared->regions[i].length, c.regions[i].length);
  }
  EXPECT_EQ(shared->capturedBase, kKernelExtMemBase);
  EXPECT_EQ(shared->capturedLengthKb, c.capturedLengthKb);
  EXPECT_EQ(shared->index2Result, 0);
  EXPECT_EQ(shared->index2Base, kUntouched);
  EXPECT_EQ(shared->index2Length, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, MemoryRegions,
    ::testing::Values(
        // 0xFC00 KB in the CMOS: 64,512 * 1024 - 0x210000 bytes, up to 0x4000000.
        RegionCase{"ram_64_mb_ends_at_64_mb", 64, kNoOverride,
                   {kRegion0, {0x310000, 0x4000000 - 0x310000}}, 0xFC00},
        RegionCase{"ram_4_mb", 4, kNoOverride, {kRegion0, {0x310000, 0xF0000}}, 0xC00},
        RegionCase{"cmos_1_kb_past_window", 64, 2113, {kRegion0, {0x310000, 0x400}}, 0xFC00},
        RegionCase{"cmos_ends_at_window_no_region_1", 64, 2112, {kRegion0}, 0xFC00},
        RegionCase{"cmos_inside_window_no_region_1", 3, kNoOverride, {kRegion0}, 0x800},
        RegionCase{"cmos_without_extended_memory", 64, 0, {kRegion0}, 0xFC00}),
    [](const auto& info) { return info.param.name; });

}  // namespace
