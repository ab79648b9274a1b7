// Physical memory: the kernel runs without paging on flat segments, so a
// physical address is the pointer; only the board's RAM is there to reach.
#include "platform/memory.h"

#include "ports/board32/loader/boot_info.h"

namespace {

constexpr std::uint8_t kOpenBus = 0xFF;  // what a read past RAM finds

bool InRam(PhysAddr address, std::uint32_t length) {
  const std::uint32_t ram = loader_image::BootInfo().ramBytes;
  return address < ram && length <= ram - address;
}

std::uint8_t* Pointer(PhysAddr address) { return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address)); }

}  // namespace

std::uint8_t* PhysicalToHost(PhysAddr address, std::uint32_t length) {
  return InRam(address, length) ? Pointer(address) : nullptr;
}

std::uint8_t ReadPhysicalByte(PhysAddr address) { return InRam(address, 1) ? *Pointer(address) : kOpenBus; }

void WritePhysicalByte(PhysAddr address, std::uint8_t value) {
  if (InRam(address, 1)) *Pointer(address) = value;
}
