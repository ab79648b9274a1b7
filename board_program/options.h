// The board program's command line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "board/drive.h"

namespace board::gdb {
class Listener;
}

namespace board_program {

// Exit codes of mr417-board.
inline constexpr int kExitRunning = 0;       // the last power-on ended with a started firmware (or --boots used up)
inline constexpr int kExitLoaderStopped = 3; // the loader returned: "Loader stops"
inline constexpr int kExitFault = 4;         // a processor fault nothing handled
inline constexpr int kExitUsage = 64;        // bad command line
inline constexpr int kExitDrive = 66;        // the drive folder cannot be used or made
inline constexpr int kExitSerial = 69;       // a serial back-end cannot be opened
// With --try:
inline constexpr int kExitTryConfirmed = 0;  // the firmware confirmed its start in time
inline constexpr int kExitTryFailed = 1;     // it did not (the reason is printed)
inline constexpr int kExitTryUsage = 2;      // bad command line

struct NicOption {
  std::uint16_t ioBase = 0x300;
  std::array<std::uint8_t, 6> mac{0x00, 0x40, 0x05, 0x41, 0x7A, 0x01};
  bool faulty = false;  // its data port faults the processor
};

// Where the loader runs: on the board's processor from C:\Loader.exe, or as
// host threads beside the board (the loader linked into this program).
enum class LoaderMode : std::uint8_t { kAuto, kImage, kNative };

struct ProgramOptions {
  std::string driveDir;                  // empty: the demo drive
  std::string com1 = "none";
  std::string com2 = "none";
  std::uint32_t ramMb = 64;
  std::optional<NicOption> nic = NicOption{};  // nullopt: no adapter
  int kernelPort = 0;
  LoaderMode loaderMode = LoaderMode::kAuto;  // main settles kAuto from the drive
  int boots = 1;
  double timeScale = 1.0;
  std::string keys;
  std::string eventsPath;
  board::PowerCutPlan writePoints;  // --power-cut and --list-writes
  bool countWrites = false;          // either was given
  // The debugger's server (--gdb, --gdb-wait).
  std::string gdb;                   // "tcp:HOST:PORT"; empty: none
  bool gdbWait = false;              // stop before each started image's first instruction
  const board::gdb::Listener* gdbListener = nullptr;  // bound by main before the first power-on
  // One boot of an image as a verdict (--try, --timeout, --json).
  std::string tryImage;              // empty: the board as usual
  double tryTimeoutSeconds = 20.0;   // board time for the firmware to confirm its start
  bool tryJson = false;
};

inline constexpr char kDemoDriveDir[] = "mr417-demo-drive";

// Parses the command line. Returns the options, or an exit code after
// printing help (0) or the error (kExitUsage).
struct ParseResult {
  std::optional<ProgramOptions> options;
  int exitCode = 0;
};
[[nodiscard]] ParseResult ParseProgramOptions(int argc, char** argv);

// "BASE,MAC" with BASE hexadecimal (0x300 or 300) and MAC as six
// hexadecimal pairs separated by ':' '-' or '.', optionally ",fault" for a
// broken adapter whose data port faults the processor; "none" gives no adapter.
// Returns false for anything else.
[[nodiscard]] bool ParseNicOption(const std::string& text, std::optional<NicOption>* nic);

// "N,before" or "N,torn", optionally ",seed=S": the power cut at write point
// N (from 1) of drive C:. Returns false for anything else.
[[nodiscard]] bool ParsePowerCutOption(const std::string& text, board::PowerCutPlan* plan);

}  // namespace board_program
