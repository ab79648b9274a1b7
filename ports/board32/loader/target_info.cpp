// The kernel's target information block and configuration record, as the
// board made them at power-on (boot block).
#include "platform/target_info.h"

#include "ports/board32/loader/boot_info.h"

static_assert(kTargetInfoSize == board::boot::kTargetInfoBytes);

namespace {

// The loader may write the block it is given; the boot block's copy stays as the board made it.
constinit std::uint8_t targetInfo[kTargetInfoSize] = {};
constinit bool filled = false;

}  // namespace

std::uint8_t* GetTargetInfo() {
  if (!filled) {
    __builtin_memcpy(targetInfo, loader_image::BootInfo().targetInfo, sizeof targetInfo);
    filled = true;
  }
  return targetInfo;
}

void CopyTargetInfo(void* buffer) {
  if (buffer != nullptr) __builtin_memcpy(buffer, GetTargetInfo(), kTargetInfoSize);
}

const std::uint8_t* GetKernelConfig() {
  const board::boot::BootBlock& boot = loader_image::BootInfo();
  return boot.kernelConfigPresent != 0 ? boot.kernelConfig : nullptr;
}
