/*
 * Models the chip as an index latch and a register array: a write to the index port selects the
 * register that later data-port accesses use. The constructor fills in status and memory sizes,
 * and one lock covers both latch and array.
 */
#include "board/cmos.h"

#include <algorithm>

namespace board {

namespace {
constexpr std::uint16_t kConventionalKb = 640;
constexpr std::uint8_t kStatusB24HourBcd = 0x02;
constexpr std::uint8_t kStatusDBatteryGood = 0x80;

constexpr std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
constexpr std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> 8); }
}  // namespace

// 64 MB gives 63 * 1024 = 64512; 65 MB would give 65536 and is capped at 65535. Zero or 1 MB gives
// 0, avoiding an unsigned underflow.
std::uint16_t Cmos::ExtendedMemoryKb(std::uint32_t ramMb) {
  const std::uint64_t kb = ramMb > 1 ? (std::uint64_t{ramMb} - 1) * 1024u : 0;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(kb, 0xFFFF));
}

Cmos::Cmos(std::uint32_t ramMb) {
  const std::uint16_t extKb = ExtendedMemoryKb(ramMb);
  registers_[kStatusB] = kStatusB24HourBcd;
  registers_[kStatusD] = kStatusDBatteryGood;
  // 640 is 0x0280, stored as 0x80 low and 0x02 high.
  registers_[kBaseMemLow] = Low(kConventionalKb);
  registers_[kBaseMemHigh] = High(kConventionalKb);
  registers_[kExtMemLow] = registers_[kExtMemLowCopy] = Low(extKb);
  registers_[kExtMemHigh] = registers_[kExtMemHighCopy] = High(extKb);
}

std::uint8_t Cmos::Register(std::uint8_t index) const {
  std::lock_guard<std::mutex> hold(lock_);
  return registers_[index & kIndexMask];
}

std::uint8_t Cmos::Read8(std::uint16_t offset) {
  std::lock_guard<std::mutex> hold(lock_);
  // The index port is write-only on the real chip; it reads as open bus.
  return offset == kDataPort ? registers_[index_] : 0xFF;
}

void Cmos::Write8(std::uint16_t offset, std::uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  if (offset == kIndexPort) {
    // Masking keeps the index within the 128 registers: 0x8D selects 0x0D.
    index_ = value & kIndexMask;
  } else if (index_ != kStatusD) {  // status D is read-only
    registers_[index_] = value;
  }
}

}  // namespace board
