// The kernel's target information block and configuration record, filled
// from the board's configuration at power-on.
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "board/target_info_block.h"
#include "platform/board_link.h"
#include "platform/target_info.h"

namespace {

static_assert(kTargetInfoSize == board::boot::kTargetInfoBytes);
static_assert(kKernelConfigSize == board::boot::kKernelConfigBytes);
static_assert(kKernelConfigSerialPort == board::kKernelConfigSerialPort);

std::uint8_t targetInfo[kTargetInfoSize];
std::uint8_t kernelConfig[kKernelConfigSize];
bool kernelConfigPresent = true;
std::uint64_t filledFor = ~std::uint64_t{0};
std::mutex fillLock;

// The blocks belong to one power-on: filled on first use, again for each new board.
void FillForCurrentBoard() {
  std::lock_guard<std::mutex> hold(fillLock);
  const board::Board* current = platform_internal::CurrentBoard();
  const std::uint64_t serial = platform_internal::CurrentBoardSerial();
  if (serial == filledFor) return;
  filledFor = serial;
  const board::BoardConfig defaults;
  const board::BoardConfig& config = current ? current->Config() : defaults;
  board::FillTargetInfo(config, targetInfo);
  board::FillKernelConfig(config, kernelConfig);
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
