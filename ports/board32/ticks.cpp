#include "ports/board32/ticks.h"

#include "ports/board32/cpu_ops.h"
#include "ports/board32/pic.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/threads.h"
#include "ports/board32/wait.h"

namespace kernel {
namespace {

// Intel 8254 data sheet: control word SC=0, RW=low then high byte, M=2
// (rate generator), binary.
constexpr std::uint16_t kCounter0Port = 0x40;
constexpr std::uint16_t kControlPort = 0x43;
constexpr std::uint8_t kCounter0RateGenerator = 0x34;
constexpr std::uint32_t kInputClockHz = 1193182;
constexpr std::uint32_t kTicksPerSecond = 1000;
// 1193 input clocks: 1.00015 ms. GetTickCount counts interrupts, so board
// time and the tick count part by 0.15 ms a second, as a PC's clock does.
constexpr std::uint32_t kCount = (kInputClockHz + kTicksPerSecond / 2) / kTicksPerSecond;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr int kBitsPerByte = 8;

constinit volatile std::uint32_t ticks = 0;

}  // namespace

void StartTimer() {
  OutByte(kControlPort, kCounter0RateGenerator);
  OutByte(kCounter0Port, static_cast<std::uint8_t>(kCount & kByteMask));
  OutByte(kCounter0Port, static_cast<std::uint8_t>(kCount >> kBitsPerByte));
}

std::uint32_t TickCount() { return ticks; }

void TimerInterrupt() {
  // Ended first: the tick may switch threads, and the line must not stay in
  // service until this thread runs again.
  EndOfInterrupt(kTimerLine);
  ticks = ticks + 1;
  ExpireWaits(ThreadTable(), kThreadSlots, ticks);
  CountSliceTick();
}

}  // namespace kernel
