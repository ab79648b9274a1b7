/*
 * Fills two records from the board's configuration and a fixed memory layout, zeroing each first
 * so that fields not set here read as 0.
 */
#include "board/target_info_block.h"

#include <algorithm>
#include <cstring>

#include "board/ram.h"

namespace board {
namespace {

// Region 0: 64 KB up to the 640 KB line; below it lie the vector table and
// the kernel's own data, above it video memory and the BIOS.
constexpr std::uint32_t kRegion0BaseAddress = 0x10000;
constexpr std::uint32_t kRegion0EndAddress = 0xA0000;
constexpr std::uint32_t kExtendedBaseAddress = 0x100000;
constexpr std::uint32_t kKbPerMb = 1024;
constexpr std::uint32_t kBytesPerKb = 1024;

void PutWord(std::span<std::uint8_t> block, int offset, std::uint32_t value) {
  // memcpy allows an unaligned offset; the caller keeps offset + 4 within the block.
  std::memcpy(block.data() + offset, &value, sizeof value);
}

}  // namespace

void FillTargetInfo(const BoardConfig& config, std::span<std::uint8_t, boot::kTargetInfoBytes> block) {
  const std::uint32_t ramKb = std::min<std::uint32_t>(config.ramMb, Ram::kMaxMb) * kKbPerMb;
  std::fill(block.begin(), block.end(), std::uint8_t{0});
  PutWord(block, target_info::kWord1, config.targetInfoWord1);
  PutWord(block, target_info::kRegion0Base, kRegion0BaseAddress);
  // 0xA0000 - 0x10000 is 0x90000 bytes, so 576 KB.
  PutWord(block, target_info::kRegion0LengthKb, (kRegion0EndAddress - kRegion0BaseAddress) / kBytesPerKb);
  PutWord(block, target_info::kExtendedBase, kExtendedBaseAddress);
  // The first megabyte is not extended memory: 64 MB gives 65536 - 1024 = 64512 KB. At 1 MB or
  // less the test gives 0, where the unsigned subtraction could wrap.
  PutWord(block, target_info::kExtendedLengthKb, ramKb > kKbPerMb ? ramKb - kKbPerMb : 0);
}

void FillKernelConfig(const BoardConfig& config, std::span<std::uint8_t, boot::kKernelConfigBytes> record) {
  std::fill(record.begin(), record.end(), std::uint8_t{0});
  PutWord(record, kKernelConfigSerialPort, static_cast<std::uint32_t>(config.kernelPort));
}

}  // namespace board
