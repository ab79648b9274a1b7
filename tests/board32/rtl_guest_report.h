// The record through which a runtime guest and its test talk: the test
// writes the scenario to run, the guest fills in the rest and returns.
// Shared by the guest (32-bit, freestanding) and the test (the host).
#pragma once

#include <cstdint>

namespace rtl_guest {

// The guest's scenarios, one per behaviour of the runtime.
enum Scenario : std::uint32_t {
  kFormatting = 1,
  kTextRoundTrip,
  kBinaryMode,
  kAppend,
  kSeekAndTell,
  kFileErrors,
  kHeap,
  kCLibrary,
  kLockHooks,
  kOutOfMemory,
};

inline constexpr std::uint32_t kFinishedMark = 0x600DF00D;  // the guest reached its end
inline constexpr std::uint32_t kLogSize = 4096;
inline constexpr std::uint32_t kConsoleSize = 1024;

struct Report {
  std::uint32_t scenario;  // in
  std::uint32_t finished;  // kFinishedMark when the scenario ran to its end
  std::uint32_t failures;  // checks that failed
  std::uint32_t logLength;
  char log[kLogSize];  // a line for each failed check (as long as there is room)
  std::uint32_t consoleLength;
  char console[kConsoleSize];  // what the runtime handed to the console hook
};

// Files the scenarios find on the drive, and what they leave there.
inline constexpr char kNoFinalNewlineFile[] = "NOFINAL.TXT";
inline constexpr char kNoFinalNewlineBytes[] = "one\r\ntwo";
inline constexpr char kLoneCrFile[] = "LONECR.TXT";
inline constexpr char kLoneCrBytes[] = "a\rb\r\n\r";
inline constexpr char kAppendFile[] = "LOG.TXT";
inline constexpr char kAppendBefore[] = "first\r\n";
inline constexpr char kAppendAfter[] = "first\r\nsecond\r\nthird\r\n";
inline constexpr char kFolderName[] = "SUBDIR";
inline constexpr char kExistingFile[] = "TAKEN.TXT";

}  // namespace rtl_guest
