// The kernel's target information block and configuration record, filled
// from the board's configuration at power-on.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "platform/board_link.h"
#include "platform/target_info.h"

namespace {

// Byte offsets in the target information block.
constexpr int kWord1 = 4;                  // set by the board's configuration
constexpr int kRegion0Base = 0x34;         // conventional memory the kernel leaves to programs
constexpr int kRegion0LengthKb = 0x38;
constexpr int kExtendedBase = 0x3C;        // memory above 1 MB
constexpr int kExtendedLengthKb = 0x40;

// Region 0: 64 KB up to the 640 KB line; below it lie the vector table and
// the kernel's own data, above it video memory and the BIOS.
constexpr std::uint32_t kRegion0BaseAddress = 0x10000;
constexpr std::uint32_t kRegion0EndAddress = 0xA0000;
constexpr std::uint32_t kExtendedBaseAddress = 0x100000;

std::uint8_t targetInfo[kTargetInfoSize];
std::uint8_t kernelConfig[kKernelConfigSize];
bool kernelConfigPresent = true;
std::uint64_t filledFor = ~std::uint64_t{0};
std::mutex fillLock;

void PutWord(std::uint8_t* block, int offset, std::uint32_t value) { std::memcpy(block + offset, &value, 4); }

// The blocks belong to one power-on: filled on first use, again for each new board.
void FillForCurrentBoard() {
  std::lock_guard<std::mutex> hold(fillLock);
  const board::Board* current = platform_internal::CurrentBoard();
  const std::uint64_t serial = platform_internal::CurrentBoardSerial();
  if (serial == filledFor) return;
  filledFor = serial;
  const board::BoardConfig defaults;
  const board::BoardConfig& config = current ? current->Config() : defaults;
  const std::uint32_t ramKb = std::min<std::uint32_t>(config.ramMb, board::Ram::kMaxMb) * 1024u;
  std::memset(targetInfo, 0, sizeof targetInfo);
  PutWord(targetInfo, kWord1, config.targetInfoWord1);
  PutWord(targetInfo, kRegion0Base, kRegion0BaseAddress);
  PutWord(targetInfo, kRegion0LengthKb, (kRegion0EndAddress - kRegion0BaseAddress) / 1024u);
  PutWord(targetInfo, kExtendedBase, kExtendedBaseAddress);
  PutWord(targetInfo, kExtendedLengthKb, ramKb > 1024u ? ramKb - 1024u : 0);
  std::memset(kernelConfig, 0, sizeof kernelConfig);
  PutWord(kernelConfig, kKernelConfigSerialPort, static_cast<std::uint32_t>(config.kernelPort));
  kernelConfigPresent = config.kernelConfigPresent;
}

}  // namespace

std::uint8_t* GetTargetInfo() {
  FillForCurrentBoard();
  return targetInfo;
}

void CopyTargetInfo(void* buffer) {
  if (buffer != nullptr) std::memcpy(buffer, GetTargetInfo(), kTargetInfoSize);
}

const std::uint8_t* GetKernelConfig() {
  FillForCurrentBoard();
  return kernelConfigPresent ? kernelConfig : nullptr;
}
