#include "board/ne2000.h"

#include "board/device_fault.h"


namespace board {
namespace {

// Register offsets from the I/O base (DP8390 register map).
constexpr std::uint16_t kCr = 0x00;     // command register, every page
constexpr std::uint16_t kBnry = 0x03;   // page 0: boundary pointer
constexpr std::uint16_t kIsr = 0x07;    // page 0: interrupt status, write 1 to clear
constexpr std::uint16_t kRsar0 = 0x08;  // page 0 write: remote start address, low
constexpr std::uint16_t kRsar1 = 0x09;  // page 0 write: remote start address, high
constexpr std::uint16_t kRbcr0 = 0x0A;  // page 0 write: remote byte count, low
constexpr std::uint16_t kRbcr1 = 0x0B;  // page 0 write: remote byte count, high
constexpr std::uint16_t kDcr = 0x0E;    // page 0 write: data configuration
constexpr std::uint16_t kImr = 0x0F;    // page 0 write: interrupt mask
constexpr std::uint16_t kData = 0x10;   // remote DMA data port (NE2000 board logic)
constexpr std::uint16_t kReset = 0x1F;  // reading resets the chip (NE2000 board logic)
constexpr std::uint16_t kCrda0 = 0x08;  // page 0 read: current remote address, low
constexpr std::uint16_t kCrda1 = 0x09;  // page 0 read: current remote address, high

// Command register bits.
constexpr std::uint8_t kCrStop = 0x01;        // STP: software reset / stopped
constexpr std::uint8_t kCrRemoteMask = 0x38;  // RD2..RD0: remote DMA command
constexpr std::uint8_t kCrRemoteRead = 0x08;  // RD = 001
constexpr std::uint8_t kCrRemoteAbort = 0x20; // RD = 1xx: abort / complete
constexpr std::uint8_t kCrPageMask = 0xC0;    // PS1..PS0
constexpr int kCrPageShift = 6;

// Interrupt status bits.
constexpr std::uint8_t kIsrRemoteDone = 0x40;  // RDC: remote DMA complete
constexpr std::uint8_t kIsrReset = 0x80;       // RST: chip stopped

// Data configuration bits.
constexpr std::uint8_t kDcrWordTransfer = 0x01;  // WTS: 16-bit data port

constexpr std::uint8_t kNothing = 0xFF;           // what a read beyond the PROM or the count yields
constexpr std::uint8_t kSignatureByte = 0x57;     // 'W', PROM bytes 14 and 15

}  // namespace

Ne2000::Ne2000(const Ne2000Config& config) : config_(config) {
  std::array<std::uint8_t, 16> rom{};
  for (std::size_t i = 0; i < config_.mac.size(); ++i) rom[i] = config_.mac[i];
  if (config_.signature) rom[14] = rom[15] = kSignatureByte;
  for (std::size_t i = 0; i < rom.size(); ++i) prom_[2 * i] = prom_[2 * i + 1] = rom[i];
  Reset();
}

// Power-on state of the data sheet: stopped, remote DMA aborted, page 0,
// reset status set, everything masked. The station address registers are
// not loaded from the PROM; drivers copy it themselves.
void Ne2000::Reset() {
  cr_ = kCrRemoteAbort | kCrStop;
  page0_.fill(0);
  page1_.fill(0);
  isr_ = kIsrReset;
  remoteAddress_ = 0;
  remoteCount_ = 0;
  remoteReadActive_ = false;
}

std::uint8_t Ne2000::Command() const {
  std::lock_guard guard(lock_);
  return cr_;
}

std::uint8_t Ne2000::DataConfig() const {
  std::lock_guard guard(lock_);
  return page0_[kDcr];
}

std::uint8_t Ne2000::InterruptMask() const {
  std::lock_guard guard(lock_);
  return page0_[kImr];
}

std::uint8_t Ne2000::InterruptStatus() const {
  std::lock_guard guard(lock_);
  return isr_;
}

std::uint8_t Ne2000::Page() const { return static_cast<std::uint8_t>((cr_ & kCrPageMask) >> kCrPageShift); }

std::uint8_t Ne2000::MemoryAt(std::uint16_t address) const {
  return address < prom_.size() ? prom_[address] : kNothing;
}

std::uint8_t Ne2000::RemoteReadByte() {
  if (!remoteReadActive_ || remoteCount_ == 0) return kNothing;
  const std::uint8_t value = MemoryAt(remoteAddress_++);
  if (--remoteCount_ == 0) {
    remoteReadActive_ = false;
    isr_ |= kIsrRemoteDone;
  }
  return value;
}

void Ne2000::WriteCommand(std::uint8_t value) {
  cr_ = value;
  if ((value & kCrRemoteMask) == kCrRemoteRead) {
    remoteAddress_ = static_cast<std::uint16_t>(page0_[kRsar0] | page0_[kRsar1] << 8);
    remoteCount_ = static_cast<std::uint16_t>(page0_[kRbcr0] | page0_[kRbcr1] << 8);
    remoteReadActive_ = remoteCount_ != 0;
  } else if (value & kCrRemoteAbort) {
    remoteReadActive_ = false;
  }
}

std::uint8_t Ne2000::Read8(std::uint16_t offset) {
  // Outside the lock: the fault leaves this frame without unwinding it.
  if (offset == kData && config_.faultOnData) RaiseDeviceFault();
  std::lock_guard guard(lock_);
  if (offset == kCr) return cr_;
  if (offset == kData) return RemoteReadByte();
  if (offset == kReset) {
    Reset();
    return 0;
  }
  if (offset >= 0x10) return kNothing;
  if (Page() == 1) return page1_[offset];
  if (Page() != 0) return 0;  // pages 2 and 3 are diagnostics the loader never reads
  switch (offset) {
    case kBnry: return page0_[kBnry];
    case kIsr: return isr_;
    case kCrda0: return static_cast<std::uint8_t>(remoteAddress_ & 0xFF);
    case kCrda1: return static_cast<std::uint8_t>(remoteAddress_ >> 8);
    default: return 0;  // status and counters: nothing happens on the wire
  }
}

void Ne2000::Write8(std::uint16_t offset, std::uint8_t value) {
  std::lock_guard guard(lock_);
  if (offset == kCr) {
    WriteCommand(value);
    return;
  }
  if (offset >= 0x10) return;  // the data port takes remote writes the loader never makes
  if (Page() == 1) {
    page1_[offset] = value;
    return;
  }
  if (Page() != 0) return;
  if (offset == kIsr) {
    isr_ &= static_cast<std::uint8_t>(~value);
    return;
  }
  page0_[offset] = value;
}

std::uint16_t Ne2000::Read16(std::uint16_t offset) {
  if (offset == kData && config_.faultOnData) RaiseDeviceFault();
  {
    std::lock_guard guard(lock_);
    if (offset == kData && (page0_[kDcr] & kDcrWordTransfer)) {
      const std::uint8_t low = RemoteReadByte();
      return static_cast<std::uint16_t>(low | RemoteReadByte() << 8);
    }
  }
  return IoDevice::Read16(offset);
}

}  // namespace board
