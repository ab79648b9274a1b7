#include "board/pic.h"

namespace board {
namespace {

// Command port (offset 0) writes, told apart by bits 4 and 3.
constexpr std::uint8_t kIcw1 = 0x10;            // bit 4: initialization command word 1
constexpr std::uint8_t kIcw1NeedIcw4 = 0x01;    // ICW1 bit 0: ICW4 follows
constexpr std::uint8_t kIcw1Single = 0x02;      // ICW1 bit 1: no cascade, so no ICW3
constexpr std::uint8_t kOcw3 = 0x08;            // bit 3 (bit 4 clear): operation command word 3
constexpr std::uint8_t kOcw3ReadRegister = 0x02;  // OCW3 bit 1: bit 0 selects the register read
constexpr std::uint8_t kOcw3SelectIsr = 0x01;     // OCW3 bit 0: read ISR instead of IRR
constexpr std::uint8_t kOcw2CommandMask = 0xE0;   // OCW2 bits 7..5: the command
constexpr std::uint8_t kOcw2NonSpecificEoi = 0x20;  // end of the highest-priority in-service line
constexpr std::uint8_t kOcw2SpecificEoi = 0x60;     // end of the line in bits 2..0
constexpr std::uint8_t kOcw2LevelMask = 0x07;
constexpr std::uint8_t kVectorBaseMask = 0xF8;  // ICW2: vector of line 0; low bits are the line

// Register offsets from each chip's base port.
constexpr std::uint16_t kCommandPort = 0;  // ICW1, OCW2, OCW3 / IRR or ISR
constexpr std::uint16_t kDataPort = 1;     // ICW2..4, OCW1 (mask)

// What the kernel left programmed at power-on; the masks open the system
// timer line and the cascade, as a kernel's start-up does.
struct PowerOnState {
  std::uint8_t vectorBase;
  std::uint8_t mask;
};
constexpr PowerOnState kPowerOn[2] = {
    {0x08, 0xFA},  // master: lines 0..7 on vectors 8..15; timer and cascade unmasked
    {0x70, 0xFF},  // slave: lines 8..15 on vectors 0x70..0x77; all masked
};

constexpr std::uint8_t Bit(int line) { return static_cast<std::uint8_t>(1u << line); }

// Lowest set bit = highest priority in fully nested mode (line 0 first); 8 = none.
int HighestPriority(std::uint8_t bits) {
  for (int line = 0; line < 8; ++line) {
    if (bits & Bit(line)) return line;
  }
  return 8;
}

}  // namespace

PicPair::PicPair() {
  for (int index = 0; index < 2; ++index) {
    chips_[index].vectorBase = kPowerOn[index].vectorBase;
    chips_[index].imr = kPowerOn[index].mask;
  }
}

void PicPair::SetOutputListener(std::function<void()> listener) { listener_ = std::move(listener); }

void PicPair::NotifyOutput() {
  if (listener_) listener_();
}

void PicPair::SetLine(int irq, bool level) {
  if (irq < 0 || irq >= kLineCount) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    Chip& chip = chips_[irq < 8 ? kMaster : kSlave];
    const std::uint8_t bit = Bit(irq & 7);
    // Edge triggered: the request is latched on the rising edge and kept until
    // acknowledged, so a device whose line drops early still gets serviced once
    // (its handler then finds nothing pending, which the driver tolerates).
    if (level && !(chip.levels & bit)) chip.irr |= bit;
    chip.levels = level ? (chip.levels | bit) : (chip.levels & ~bit);
  }
  NotifyOutput();
}

int PicPair::PendingLine(const Chip& chip, std::uint8_t extraRequests) const {
  const int request = HighestPriority((chip.irr | extraRequests) & ~chip.imr);
  const int inService = HighestPriority(chip.isr);
  // Fully nested: only a line of higher priority than every line in service
  // may interrupt; the PC's master is not in special fully nested mode, so
  // while the cascade line is in service no slave line gets through.
  return request < inService ? request : -1;
}

int PicPair::MasterPendingLine() const {
  const bool slaveOutput = PendingLine(chips_[kSlave], 0) >= 0;
  return PendingLine(chips_[kMaster], slaveOutput ? Bit(kCascadeLine) : 0);
}

bool PicPair::HasRequest() const {
  std::lock_guard<std::mutex> hold(lock_);
  return MasterPendingLine() >= 0;
}

int PicPair::Acknowledge() {
  std::lock_guard<std::mutex> hold(lock_);
  Chip& master = chips_[kMaster];
  const int line = MasterPendingLine();
  if (line < 0) return -1;
  master.isr |= Bit(line);
  if (line != kCascadeLine) {
    master.irr &= ~Bit(line);
    return master.vectorBase + line;
  }
  Chip& slave = chips_[kSlave];
  const int slaveLine = PendingLine(slave, 0);
  slave.isr |= Bit(slaveLine);
  slave.irr &= ~Bit(slaveLine);
  return slave.vectorBase + slaveLine;
}

std::uint8_t PicPair::ReadRegister(ChipIndex index, std::uint16_t offset) {
  std::lock_guard<std::mutex> hold(lock_);
  const Chip& chip = chips_[index];
  if (offset == kDataPort) return chip.imr;
  return chip.readIsr ? chip.isr : chip.irr;
}

void PicPair::WriteRegister(ChipIndex index, std::uint16_t offset, std::uint8_t value) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    Chip& chip = chips_[index];
    if (offset == kCommandPort) {
      WriteCommand(chip, value);
    } else {
      WriteData(chip, value);
    }
  }
  NotifyOutput();
}

void PicPair::WriteCommand(Chip& chip, std::uint8_t value) {
  if (value & kIcw1) {
    // Initialization resets mask, in-service and request state; ICW2 follows.
    chip.imr = 0;
    chip.isr = 0;
    chip.irr = 0;
    chip.readIsr = false;
    chip.initStep = 2;
    chip.expectIcw3 = !(value & kIcw1Single);
    chip.expectIcw4 = value & kIcw1NeedIcw4;
    return;
  }
  if (value & kOcw3) {
    if (value & kOcw3ReadRegister) chip.readIsr = value & kOcw3SelectIsr;
    return;  // poll and special mask mode are not modelled: nothing here uses them
  }
  switch (value & kOcw2CommandMask) {
    case kOcw2NonSpecificEoi: {
      const int line = HighestPriority(chip.isr);
      if (line < 8) chip.isr &= ~Bit(line);
      break;
    }
    case kOcw2SpecificEoi:
      chip.isr &= ~Bit(value & kOcw2LevelMask);
      break;
    default:
      break;  // priority rotation is not modelled: fixed priority stays in force
  }
}

void PicPair::WriteData(Chip& chip, std::uint8_t value) {
  switch (chip.initStep) {
    case 2:  // ICW2: vector base
      chip.vectorBase = value & kVectorBaseMask;
      chip.initStep = chip.expectIcw3 ? 3 : (chip.expectIcw4 ? 4 : 0);
      return;
    case 3:  // ICW3: cascade wiring, fixed on this board
      chip.initStep = chip.expectIcw4 ? 4 : 0;
      return;
    case 4:  // ICW4: 8086 mode; automatic end of interrupt is not modelled
      chip.initStep = 0;
      return;
    default:  // OCW1: the mask
      chip.imr = value;
      return;
  }
}

std::uint8_t PicPair::MasterMask() const {
  std::lock_guard<std::mutex> hold(lock_);
  return chips_[kMaster].imr;
}

std::uint8_t PicPair::SlaveMask() const {
  std::lock_guard<std::mutex> hold(lock_);
  return chips_[kSlave].imr;
}

std::uint16_t PicPair::InService() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<std::uint16_t>(chips_[kMaster].isr | (chips_[kSlave].isr << 8));
}

std::uint16_t PicPair::Requests() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<std::uint16_t>(chips_[kMaster].irr | (chips_[kSlave].irr << 8));
}

}  // namespace board
