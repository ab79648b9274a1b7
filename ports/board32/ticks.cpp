#include "ports/board32/ticks.h"

#include "ports/board32/cpu_ops.h"
#include "ports/board32/pic.h"
#include "ports/board32/scheduler.h"
#include "ports/board32/threads.h"
#include "ports/board32/wait.h"

namespace kernel {
namespace {

// Intel 8254 data sheet: control word SC RW M BCD; RW=3 is low then high
// byte, RW=0 the counter latch command.
constexpr std::uint16_t kCounter0Port = 0x40;
constexpr std::uint16_t kCounter1Port = 0x41;
constexpr std::uint16_t kControlPort = 0x43;
constexpr std::uint8_t kCounter0TerminalCount = 0x30;  // SC=0, RW=3, M=0: one rise when the count runs out
constexpr std::uint8_t kCounter1RateGenerator = 0x74;  // SC=1, RW=3, M=2: counts down and reloads for ever
constexpr std::uint8_t kCounter1Latch = 0x40;          // SC=1, RW=0
constexpr std::uint8_t kFreeRunningCount = 0;          // written as 0: 65536, the longest period
constexpr std::uint32_t kInputClockHz = 1193182;
constexpr std::uint32_t kTicksPerSecond = 1000;
// 1193 input clocks: 1.00015 ms, so the tick count and board time part by
// 0.15 ms a second, as a PC's clock does.
constexpr std::uint32_t kClocksPerTick = (kInputClockHz + kTicksPerSecond / 2) / kTicksPerSecond;
// Counter 1 wraps every 65536 clocks (54.9 ms): the timer must come back
// before that, or the time between two readings is lost.
constexpr std::uint32_t kLongestSleepTicks = 50;
static_assert(kLongestSleepTicks * kClocksPerTick < 65536);
constexpr std::uint32_t kByteMask = 0xFF;
constexpr int kBitsPerByte = 8;

constinit volatile std::uint32_t ticks = 0;
constinit std::uint16_t lastReading = 0;      // counter 1 when the time was last taken
constinit std::uint32_t clocksIntoTick = 0;   // clocks counted past the last whole tick
constinit bool sleeping = false;              // counter 0 armed beyond the next tick

std::uint16_t ReadCounter1() {
  OutByte(kControlPort, kCounter1Latch);
  const std::uint8_t low = InByte(kCounter1Port);
  return static_cast<std::uint16_t>(low | (InByte(kCounter1Port) << kBitsPerByte));
}

// Clocks since the time was last taken, and the reading that says so. The
// counter counts down, so a wrap drops out of the 16-bit difference.
std::uint32_t ClocksSinceTaken(std::uint16_t* reading) {
  *reading = ReadCounter1();
  return static_cast<std::uint16_t>(lastReading - *reading);
}

void TakeTime() {
  std::uint16_t reading = 0;
  const std::uint32_t clocks = clocksIntoTick + ClocksSinceTaken(&reading);
  lastReading = reading;
  ticks = ticks + clocks / kClocksPerTick;
  clocksIntoTick = clocks % kClocksPerTick;
}

// Counter 0 rises at the tick boundary `ahead` ticks on from the time last
// taken (a few clocks after it: the writes below take their bus cycles).
void ArmTimer(std::uint32_t ahead) {
  const std::uint32_t count = ahead * kClocksPerTick - clocksIntoTick;
  OutByte(kControlPort, kCounter0TerminalCount);
  OutByte(kCounter0Port, static_cast<std::uint8_t>(count & kByteMask));
  OutByte(kCounter0Port, static_cast<std::uint8_t>(count >> kBitsPerByte));
}

// The timer's interrupt or an early wake: the time is taken, the waits it
// ended end, and the timer ticks again.
void CatchUp() {
  sleeping = false;
  TakeTime();
  ExpireWaits(ThreadTable(), kThreadSlots, ticks);
  ArmTimer(1);
}

}  // namespace

void StartTimer() {
  OutByte(kControlPort, kCounter1RateGenerator);
  OutByte(kCounter1Port, kFreeRunningCount);
  OutByte(kCounter1Port, kFreeRunningCount);
  lastReading = ReadCounter1();
  ArmTimer(1);
}

std::uint32_t TickCount() { return ticks; }

void TimerInterrupt() {
  // Ended first: the tick may switch threads, and the line must not stay in
  // service until this thread runs again.
  EndOfInterrupt(kTimerLine);
  CatchUp();
  CountSliceTick();
}

void TimerIdle() {
  std::uint16_t reading = 0;
  const std::uint32_t clocks = clocksIntoTick + ClocksSinceTaken(&reading);
  // A tick is due: its interrupt is armed and comes as soon as the halt lets it.
  if (clocks >= kClocksPerTick) return;
  lastReading = reading;
  clocksIntoTick = clocks;
  const std::uint32_t ahead = TicksToNextDeadline(ThreadTable(), kThreadSlots, ticks, kLongestSleepTicks);
  if (ahead <= 1) return;
  ArmTimer(ahead);
  sleeping = true;
}

void TimerWake() {
  if (sleeping) CatchUp();
}

}  // namespace kernel
