// What the kernel's test guest and the test that runs it agree on: where
// things lie in the board's RAM, the probe's ports and the scenarios by
// number. Plain constants only, so that both the host's compiler and the
// guest's freestanding one read it.
#pragma once

#include <cstdint>

namespace board32test {

inline constexpr std::uint32_t kBootStackTop = 0x1F0000;       // below the image at 0x200000
inline constexpr std::uint32_t kStackRegionBase = 0x400000;    // the threads' stacks
inline constexpr std::uint32_t kStackRegionSize = 0x200000;    // 16 slots of 128 KiB
inline constexpr std::uint32_t kRamMb = 8;

// The probe: bytes written to kTextPort make the scenario's transcript; a
// byte written to kDoorbellPort pulses that interrupt line once; a byte n
// written to kAlarmPort pulses kDoorbellLine n board milliseconds later.
inline constexpr std::uint16_t kTextPort = 0xE9;  // the debug console port of PC emulators
inline constexpr std::uint16_t kDoorbellPort = 0xEA;
inline constexpr std::uint16_t kAlarmPort = 0xEB;
inline constexpr std::uint16_t kProbePorts = 3;
inline constexpr int kDoorbellLine = 5;           // a master line the loader's devices leave free
inline constexpr int kDoorbellVector = 8 + kDoorbellLine;  // as the kernel's interface numbers it
inline constexpr int kSlaveDoorbellLine = 10;               // a line of the second controller ...
inline constexpr int kSlaveDoorbellVector = 0x70 + kSlaveDoorbellLine - 8;  // ... and its vector

enum class Scenario : std::uint32_t {
  kPreemption,
  kExitCode,
  kThreadSlots,
  kPriority,
  kTimeouts,
  kEventWake,
  kMutex,
  kWaitAny,
  kLeaveInterrupt,
  kTrapExit,
  kSlaveLine,
  kException,
  kIdle,
  kFramework,
  kFaultGuard,
  kX86Operations,
  kEmptyTableReset,
  kPolls,
  kIdleTimer,
};

}  // namespace board32test
