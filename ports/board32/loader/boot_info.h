// What the start stage told the kernel at the loader's entry (the boot
// block), kept by the kernel for the rest of the power-on: the block lies in
// the start area, which nothing protects once the loader runs.
#pragma once

#include <cstdint>

#include "board/boot_block.h"

namespace loader_image {

// Keeps a copy of the block at `address`; false when it is not one this
// kernel reads (wrong magic or version), and then nothing is kept.
[[nodiscard]] bool KeepBootBlock(std::uint32_t address);
[[nodiscard]] const board::boot::BootBlock& BootInfo();

}  // namespace loader_image
