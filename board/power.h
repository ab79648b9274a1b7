// Power cycles as processes. Each power-on of the board runs in a fresh child
// process, so a reset brings every variable of the loader back to its initial
// value; only the drive folder (and file descriptors the parent opened before,
// such as serial back-ends) carries over.
#pragma once

#include <functional>
#include <string_view>

namespace board {

// How one power-on ended.
enum class PowerEnd {
  kReset,           // the board reset (triple fault, reset request); the next power-on follows
  kHalted,          // the processor stopped for good (a started image ended, a harness stop)
  kLoaderReturned,  // the loader's main returned to the platform
  kUnhandledFault,  // a processor fault that nothing handled, or the child died otherwise
};

// Exit status of a power-on's process for each end; any other status (a
// signal, a sanitizer's report) counts as kUnhandledFault.
inline constexpr int kExitReset = 40;
inline constexpr int kExitHalted = 41;
inline constexpr int kExitLoaderReturned = 42;
inline constexpr int kExitUnhandledFault = 43;

[[nodiscard]] int ExitCodeOf(PowerEnd end);
[[nodiscard]] PowerEnd PowerEndOfStatus(int waitStatus);  // from waitpid
[[nodiscard]] const char* PowerEndName(PowerEnd end);      // "reset", "halted", ...

// In a power-on's process: records the end as an event named after it, with
// the cause, and ends the process with its exit code. Safe on the way out of
// a fault handler (no allocation, no locks).
[[noreturn]] void EndPowerOn(PowerEnd end, std::string_view cause);

struct PowerCycleResult {
  int powerOns = 0;                             // how many power-ons ran
  PowerEnd lastEnd = PowerEnd::kLoaderReturned; // how the last one ended
  int lastStatus = 0;                           // its raw wait status
  int stopSignal = 0;                           // the signal that switched the board off, 0 for none
};

// In the parent (single-threaded when it calls this): forks one child per
// power-on, which calls powerOn(index) with index 1, 2, ...; a powerOn that
// returns ends as kLoaderReturned. Goes on after kReset until maxPowerOns
// power-ons have run; stops at any other end.
//
// No power-on outlives the parent, whatever ends it: while this runs,
// SIGTERM, SIGINT and SIGHUP switch the board off (the running power-on is
// killed, no other starts, and the signal comes back in stopSignal for the
// caller to end by once it has cleaned up), and each power-on is killed by
// the kernel when the parent dies in any other way (SIGKILL included).
//
// betweenPowerOns, when given, runs in the parent after a power-on ended by a
// reset and before the next starts (no power-on runs then); it may wait,
// asking PowerCyclesStopped() now and then, and returns false to end the
// cycles (lastEnd stays kReset).
PowerCycleResult RunPowerCycles(int maxPowerOns, const std::function<void(int powerOnIndex)>& powerOn,
                                const std::function<bool()>& betweenPowerOns = {});

// While RunPowerCycles runs: whether a stop signal has switched the board off.
[[nodiscard]] bool PowerCyclesStopped();

}  // namespace board
