// Register map of the 8254 programmable interval timer as the board's model
// decodes it: offsets from the base port, the fields of the control word and
// the counting modes (Intel 8254 data sheet, "Control Word Format"). Tests
// program the model through these names.
#pragma once

#include <cstdint>

namespace board::pit {

// --- Ports: the PC's timer at 0x40..0x43 ---
inline constexpr std::uint16_t kBasePort = 0x40;
inline constexpr std::uint16_t kCounter0 = 0;  // read/write: counter 0, the system timer (IRQ 0)
inline constexpr std::uint16_t kCounter1 = 1;  // read/write: counter 1 (memory refresh on a PC)
inline constexpr std::uint16_t kCounter2 = 2;  // read/write: counter 2 (the speaker's tone on a PC)
inline constexpr std::uint16_t kControl = 3;   // write: control word; reads as an open bus
inline constexpr std::uint16_t kPortCount = 4;
inline constexpr int kCounterCount = 3;
inline constexpr int kSystemTimerIrq = 0;  // counter 0's output drives the 8259's line 0

// --- Control word: SC1 SC0 RW1 RW0 M2 M1 M0 BCD ---
inline constexpr std::uint8_t kSelectMask = 0xC0;  // SC: which counter the word is for
inline constexpr int kSelectShift = 6;
inline constexpr std::uint8_t kSelectReadBack = 3;  // SC = 11: the read-back command (not modelled: ignored)
inline constexpr std::uint8_t kAccessMask = 0x30;   // RW: how the count is read and written
inline constexpr int kAccessShift = 4;
inline constexpr std::uint8_t kModeMask = 0x0E;     // M: the counting mode
inline constexpr int kModeShift = 1;
inline constexpr std::uint8_t kBcd = 0x01;          // BCD counting (refused: the word is ignored)

// RW values.
inline constexpr std::uint8_t kAccessLatch = 0;    // counter latch command: hold the count for reading
inline constexpr std::uint8_t kAccessLow = 1;      // the low byte only (the high byte is 0)
inline constexpr std::uint8_t kAccessHigh = 2;     // the high byte only (the low byte is 0)
inline constexpr std::uint8_t kAccessLowHigh = 3;  // the low byte, then the high byte

// M values. The periodic modes and mode 0 count; a counter set to another
// mode keeps the count written and never changes its output (modes 1 and 5
// wait for a rising GATE, which counter 0's, tied high on a PC, never gives).
inline constexpr std::uint8_t kModeTerminalCount = 0;   // one rise of the output when the count runs out
inline constexpr std::uint8_t kModeOneShot = 1;         // hardware retriggerable one-shot (not modelled)
inline constexpr std::uint8_t kModeRateGenerator = 2;   // a one-clock low pulse every count clocks
inline constexpr std::uint8_t kModeSquareWave = 3;      // high for half the count, low for the rest
inline constexpr std::uint8_t kModeSoftwareStrobe = 4;  // software triggered strobe (not modelled)
inline constexpr std::uint8_t kModeHardwareStrobe = 5;  // hardware triggered strobe (not modelled)
inline constexpr std::uint8_t kModeAliasBit = 0x04;     // M2 is ignored in modes 6 and 7: they are 2 and 3
inline constexpr std::uint8_t kModeAliasFirst = 6;

constexpr std::uint8_t ControlWord(int counter, std::uint8_t access, std::uint8_t mode) {
  return static_cast<std::uint8_t>((counter << kSelectShift) | (access << kAccessShift) | (mode << kModeShift));
}
constexpr std::uint8_t LatchCommand(int counter) {
  return static_cast<std::uint8_t>((counter << kSelectShift) | (kAccessLatch << kAccessShift));
}

// --- Counting ---
inline constexpr std::uint32_t kInputClockHz = 1193182;  // every counter's CLK input on a PC
inline constexpr std::uint32_t kMaxCount = 65536;        // what a count of 0 means
inline constexpr std::uint32_t kMinPeriodicCount = 2;    // a count of 1 is illegal in modes 2 and 3

}  // namespace board::pit
