/*
 * Checks a boot block and copies it whole into static storage; until that succeeds, BootInfo()
 * returns the empty initial block.
 */
#include "ports/board32/loader/boot_info.h"

namespace loader_image {
namespace {

constinit board::boot::BootBlock kept = {};

}  // namespace

bool KeepBootBlock(std::uint32_t address) {
  const auto* block = reinterpret_cast<const board::boot::BootBlock*>(static_cast<std::uintptr_t>(address));
  // The null test comes first because the others read through the pointer.
  if (block == nullptr || block->magic != board::boot::kMagic || block->version != board::boot::kVersion) {
    return false;
  }
  kept = *block;
  return true;
}

const board::boot::BootBlock& BootInfo() { return kept; }

}  // namespace loader_image
