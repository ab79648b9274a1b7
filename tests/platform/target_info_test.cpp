// What the platform tells the loader about the board: the target information
// block, the kernel configuration record, the start-up memory callback and
// physical memory access.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/memory.h"
#include "platform/startup.h"
#include "platform/target_info.h"
#include "tests/platform/board_fixture.h"

namespace {

// The offset counts bytes from the start of the block, and the four bytes from it must lie inside
// the block. Copying them out avoids a misaligned or wrongly typed read through a cast pointer.
std::uint32_t Word(const std::uint8_t* block, int offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}

class TargetInfo : public BoardTest {
 protected:
  // Left empty so that each test can fill in its own config before it calls PowerOn.
  void SetUp() override {}
};

TEST_F(TargetInfo, block_describes_the_board_and_is_writable) {
  board::BoardConfig config;
  config.targetInfoWord1 = 0x12345678;
  PowerOn(config);
  std::uint8_t copy[kTargetInfoSize];
  CopyTargetInfo(copy);
  EXPECT_EQ(Word(copy, 4), 0x12345678u);
  EXPECT_EQ(Word(copy, 0x3C), 0x100000u);
  // The length at 0x40 is in KB while the base at 0x3C is in bytes: 64 MB less 1 MB is 64512 KB.
  EXPECT_EQ(Word(copy, 0x40), 63u * 1024u);  // 64 MB board: all but the first megabyte
  EXPECT_NE(Word(copy, 0x38), 0u);
  EXPECT_LE(Word(copy, 0x34) + Word(copy, 0x38) * 1024u, 0xA0000u);  // region 0 stays below 640 KB
  // A write through this pointer has to show up in a later CopyTargetInfo, so both must work on
  // the same block.
  std::uint8_t* live = GetTargetInfo();
  live[0x60] = 0xAB;
  CopyTargetInfo(copy);
  EXPECT_EQ(copy[0x60], 0xAB);
}

struct KernelConfigCase {
  const char* name;
  bool present;
  int port;
};
void PrintTo(const KernelConfigCase& c, std::ostream* out) { *out << c.name; }

class KernelConfig : public TargetInfo, public ::testing::WithParamInterface<KernelConfigCase> {};

TEST_P(KernelConfig, record_holds_the_kernel_port_or_is_missing) {
  board::BoardConfig config;
  config.kernelConfigPresent = GetParam().present;
  config.kernelPort = GetParam().port;
  PowerOn(config);
  const std::uint8_t* record = GetKernelConfig();
  // The missing-record case still sets port 1, so the null result must come from the present flag
  // alone.
  if (!GetParam().present) {
    EXPECT_EQ(record, nullptr);
    return;
  }
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Word(record, kKernelConfigSerialPort), static_cast<std::uint32_t>(GetParam().port));
}

INSTANTIATE_TEST_SUITE_P(Records, KernelConfig,
                         ::testing::Values(KernelConfigCase{"kernel_keeps_com1", true, 1},
                                           KernelConfigCase{"kernel_keeps_none", true, 0},
                                           KernelConfigCase{"no_record", false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The callback gets no context argument, so the count lives at file scope and the test resets it
// before use.
int callsSeen = 0;
int TwoRegions(int index, unsigned* base, unsigned* length) {
  ++callsSeen;
  if (index >= 2) return 0;
  *base = index == 0 ? 0x10000 : 0x310000;
  *length = index == 0 ? 0x90000 : 0x3CF0000;
  return 1;
}
int EndlessRegions(int index, unsigned* base, unsigned* length) {
  *base = static_cast<unsigned>(index) * 0x1000;
  *length = 0x1000;
  return 1;
}
int MainReturns42() { return 42; }

TEST(PlatformStart, records_regions_until_the_callback_says_no_then_runs_main) {
  callsSeen = 0;
  EXPECT_EQ(PlatformStart(TwoRegions, MainReturns42), 42);
  // Indexes 0 and 1 are accepted and index 2 is refused, which makes three calls but two regions.
  EXPECT_EQ(callsSeen, 3);
  ASSERT_EQ(HeapRegionCount(), 2);
  EXPECT_EQ(HeapRegion(1).base, 0x310000u);
  EXPECT_EQ(HeapRegion(1).length, 0x3CF0000u);
  // Index 2 is one past the last recorded region and reads as an empty one.
  EXPECT_EQ(HeapRegion(2).length, 0u);
}

TEST(PlatformStart, a_callback_that_never_ends_is_cut_at_the_table_size) {
  EXPECT_EQ(PlatformStart(EndlessRegions, MainReturns42), 42);
  EXPECT_EQ(HeapRegionCount(), kMaxMemoryRegions);
}

class PhysicalMemory : public BoardTest {};

TEST_F(PhysicalMemory, load_window_is_ram_and_beyond_the_ram_is_open_bus) {
  std::uint8_t* window = PhysicalToHost(0x110000, 0x200000);
  ASSERT_NE(window, nullptr);
  window[0] = 0xA5;
  EXPECT_EQ(ReadPhysicalByte(0x110000), 0xA5);
  // The first address past the RAM, 0x4000000; the last valid byte is one below it.
  const PhysAddr end = 64u * 1024 * 1024;
  WritePhysicalByte(end - 1, 0x5A);
  EXPECT_EQ(ReadPhysicalByte(end - 1), 0x5A);
  WritePhysicalByte(end, 0x5A);  // lost
  EXPECT_EQ(ReadPhysicalByte(end), 0xFF);
  EXPECT_EQ(ReadPhysicalByte(0xFFFFFFFFu), 0xFF);
  // The first byte is RAM and the second is not, so the whole range is refused.
  EXPECT_EQ(PhysicalToHost(end - 1, 2), nullptr);
  // In 32-bit arithmetic this range would end at 1, inside the RAM, so a bounds check on the plain
  // sum would wrongly accept it.
  EXPECT_EQ(PhysicalToHost(0xFFFFFFFFu, 2), nullptr);
}

}  // namespace
