#include "app/machine_services.h"

#include <cstring>

#include "platform/target_info.h"
#include "platform/x86.h"

namespace {

// --- Port B of the system control (0x61) ---
constexpr unsigned short kSystemControlPortB = 0x61;
constexpr int kTimer2Gate = 0x01;   // bit 0: gate of timer 2 (kept off: the loader drives the cone itself)
constexpr int kSpeakerData = 0x02;  // bit 1: speaker data, the cone's position

// --- CMOS RAM of the real-time clock ---
constexpr unsigned short kCmosIndexPort = 0x70;  // written without bit 7, so the NMI stays enabled
constexpr unsigned short kCmosDataPort = 0x71;
constexpr int kCmosExtMemLow = 0x17;   // extended memory in KB, low byte
constexpr int kCmosExtMemHigh = 0x18;  // high byte

// Busy-wait count of one half period, by tone index. The pitch follows from
// the processor's speed: the delay is the counting loop itself.
struct ToneEntry {
  int tone;
  int halfPeriodCount;
};
constexpr ToneEntry kToneTable[] = {
    {0, 3000},
    {1, 7000},
    {2, 20000},
};
constexpr int kDefaultHalfPeriodCount = 15000;  // any other tone

// --- Target information block: byte offsets of the fields used ---
constexpr int kRegion0Base = 0x34;      // base address of memory region 0
constexpr int kRegion0LengthKb = 0x38;  // length of region 0 in KB
constexpr int kExtMemBase = 0x3C;       // extended-memory base
constexpr int kExtMemLengthKb = 0x40;   // extended-memory length in KB

// --- Memory map ---
constexpr std::uint32_t kExtendedMemoryStart = 0x100000;  // 1 MB
// End of the firmware load window: the heap's region 1 starts here, so the
// first 64 KB above 1 MB and the 2 MB window (0x110000..0x310000) stay out of it.
constexpr std::uint32_t kRegion1Base = 0x310000;
constexpr std::uint32_t kBytesPerKb = 1024;

std::uint8_t targetInfoCopy[kTargetInfoSize];  // zero at program load; filled on the first call
std::uint32_t savedExtMemBase = 0;
std::uint32_t savedExtMemLengthKb = 0;

std::uint32_t Field(int offset) {
  std::uint32_t value;
  std::memcpy(&value, &targetInfoCopy[offset], sizeof(value));  // the block is little-endian, as the host
  return value;
}

int HalfPeriodCount(int tone) {
  for (const ToneEntry& entry : kToneTable) {
    if (entry.tone == tone) {
      return entry.halfPeriodCount;
    }
  }
  return kDefaultHalfPeriodCount;
}

// The delay of one half period. The counter is volatile so that the loop is
// executed in full rather than optimised away.
void CountTo(int limit) {
  volatile int counter = 0;
  while (counter < limit) {
    counter = counter + 1;
  }
}

}  // namespace

const std::uint32_t& capturedExtMemBase = savedExtMemBase;
const std::uint32_t& capturedExtMemLengthKb = savedExtMemLengthKb;

void RebootBoard() {
  LoadInterruptTable(0, 0);
  // The divide error finds no gate in the empty table: double fault, triple
  // fault, shutdown, reset. Should the processor ever go on, it faults again.
  for (;;) {
    DivideInstruction(1, 0);
  }
}

void SpeakerBeep(int tone, int cycles) {
  const int halfPeriod = HalfPeriodCount(tone);
  DisableInterrupts();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // Read afresh each period: the other bits of the port belong to others.
    const int port = rtl::_inp(kSystemControlPortB);
    rtl::_outp(kSystemControlPortB, (port & ~kTimer2Gate) | kSpeakerData);
    CountTo(halfPeriod);
    rtl::_outp(kSystemControlPortB, port & ~(kTimer2Gate | kSpeakerData));
    CountTo(halfPeriod);
  }
  EnableInterrupts();
}

unsigned ReadCmosExtMemoryKb() {
  rtl::_outp(kCmosIndexPort, kCmosExtMemLow);
  const unsigned low = static_cast<unsigned>(rtl::_inp(kCmosDataPort));
  rtl::_outp(kCmosIndexPort, kCmosExtMemHigh);
  const unsigned high = static_cast<unsigned>(rtl::_inp(kCmosDataPort));
  return high * 256u + low;
}

int GetMemoryRegion(int index, unsigned* base, unsigned* length) {
  if (Field(kRegion0LengthKb) == 0 && Field(kExtMemLengthKb) == 0) {
    CopyTargetInfo(targetInfoCopy);
  }
  switch (index) {
    case 0:
      *base = Field(kRegion0Base);
      *length = Field(kRegion0LengthKb) * kBytesPerKb;
      return 1;
    case 1: {
      savedExtMemBase = Field(kExtMemBase);
      savedExtMemLengthKb = Field(kExtMemLengthKb);
      const std::uint32_t end = kExtendedMemoryStart + ReadCmosExtMemoryKb() * kBytesPerKb;
      if (end <= kRegion1Base) {
        // Extended memory ends inside the load window (under 2,112 KB): the
        // length would wrap to almost 4 GB and hand the heap memory that does
        // not exist. No region 1 then: the heap keeps region 0 alone.
        return 0;
      }
      *base = kRegion1Base;
      *length = end - kRegion1Base;
      return 1;
    }
    default:
      return 0;
  }
}
