/*
 * Sets up the two cascaded interrupt controllers, translates between line numbers and the two
 * vector numberings, and ends interrupts at the chips.
 */
#include "ports/board32/pic.h"

#include "ports/board32/cpu_ops.h"
#include "ports/board32/pic_regs.h"

namespace kernel {
namespace {

using namespace pic;

// Intel 8259A data sheet, "Initialization Command Words".
constexpr std::uint8_t kIcw1EdgeCascadeIcw4 = 0x11;
// The master takes a bit mask (1 << 2 is 0x04), the slave the plain number 2.
constexpr std::uint8_t kIcw3SlaveOnLine2 = 0x04;  // master: a slave on line 2
constexpr std::uint8_t kIcw3SlaveIdentity = 0x02; // slave: it hangs on line 2
constexpr std::uint8_t kIcw4Mode8086 = 0x01;
constexpr std::uint8_t kMasterMaskTimerAndCascade = 0xFA;  // lines 0 and 2 open
constexpr std::uint8_t kSlaveMaskAll = 0xFF;
constexpr int kMasterInterfaceVector = 0x08;
constexpr int kSlaveInterfaceVector = 0x70;

}  // namespace

void InitPics() {
  // This command starts the sequence; each chip then expects its vector base, cascade word and
  // mode on the data port in that order, and only afterwards its mask.
  OutByte(kMasterCommand, kIcw1EdgeCascadeIcw4);
  OutByte(kSlaveCommand, kIcw1EdgeCascadeIcw4);
  OutByte(kMasterData, static_cast<std::uint8_t>(kFirstLineVector));
  OutByte(kSlaveData, static_cast<std::uint8_t>(kFirstLineVector + kLinesPerChip));
  OutByte(kMasterData, kIcw3SlaveOnLine2);
  OutByte(kSlaveData, kIcw3SlaveIdentity);
  OutByte(kMasterData, kIcw4Mode8086);
  OutByte(kSlaveData, kIcw4Mode8086);
  OutByte(kMasterData, kMasterMaskTimerAndCascade);
  OutByte(kSlaveData, kSlaveMaskAll);
}

int LineOfVector(std::uint32_t processorVector) {
  if (processorVector < kFirstLineVector || processorVector >= kFirstLineVector + kPicLines) return -1;
  return static_cast<int>(processorVector - kFirstLineVector);
}

int InterfaceVectorOfLine(int line) {
  return line < kLinesPerChip ? kMasterInterfaceVector + line : kSlaveInterfaceVector + line - kLinesPerChip;
}

void EndOfInterrupt(int line) {
  if (line >= kLinesPerChip) OutByte(kSlaveCommand, kNonSpecificEoi);
  OutByte(kMasterCommand, kNonSpecificEoi);
}

}  // namespace kernel
