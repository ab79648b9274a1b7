// Register map and commands of the board's firmware services device: the
// ports through which a started firmware image reaches the board (screen,
// drive C:, time, reset) and reports what it found at its entry. Kept free of
// any board code so that the tools that write test firmware share it.
//
// Protocol: a command takes its operand from the 32-bit value register and
// leaves its result there and in the status register. Byte accesses reach
// each register; a 32-bit OUT/IN at kRegValue moves the whole value (the bus
// splits it into byte/word cycles at consecutive ports).
#pragma once

#include <cstdint>
#include <string_view>

namespace board::fwsvc {

inline constexpr std::uint16_t kBasePort = 0x0500;  // nothing else on the board decodes 0x500-0x507
inline constexpr std::uint16_t kPortCount = 8;

// Register offsets from kBasePort.
inline constexpr std::uint16_t kRegConsole = 0;  // W: one character to the board's screen
inline constexpr std::uint16_t kRegCommand = 1;  // W: run a command (below); R: last command
inline constexpr std::uint16_t kRegField = 2;    // R/W: report field that kCmdStoreField fills
inline constexpr std::uint16_t kRegStatus = 3;   // R: 1 when the last command succeeded, else 0
inline constexpr std::uint16_t kRegValue = 4;    // R/W 4..7: 32-bit value, least significant byte first
inline constexpr std::uint16_t kValueBytes = 4;

// Commands written to kRegCommand.
inline constexpr std::uint8_t kCmdConfirmBoot = 0x01;  // append "FIRMWARE BOOTOK!" CR LF to C:\LOADER.CFG
inline constexpr std::uint8_t kCmdReadTime = 0x02;     // value = board time in ms (32 bits, wraps)
inline constexpr std::uint8_t kCmdResetBoard = 0x03;   // end this power-on with a board reset
inline constexpr std::uint8_t kCmdStoreField = 0x04;   // report field [kRegField] = value
inline constexpr std::uint8_t kCmdSendReport = 0x05;   // publish the fields stored since the last report

inline constexpr std::uint8_t kStatusFailed = 0;
inline constexpr std::uint8_t kStatusDone = 1;

// The line a firmware adds to the boot configuration to confirm a good start.
inline constexpr std::string_view kBootConfigPath = "C:\\LOADER.CFG";
inline constexpr std::string_view kBootOkLine = "FIRMWARE BOOTOK!\r\n";

// What a firmware can report about its start, by field number.
enum class ReportField : std::uint8_t {
  kArgument,        // the 32-bit argument on the stack at entry
  kEsp,             // ESP at entry
  kReturnAddress,   // the word at [ESP] at entry
  kEflags,          // EFLAGS at entry
  kPicMasterMask,   // IN from port 0x21
  kPicSlaveMask,    // IN from port 0xA1
  kEntryPoint,      // AddressOfEntryPoint as found in its loaded headers
  kBaseOfCode,      // BaseOfCode, ditto
  kBaseOfData,      // BaseOfData, ditto
  kDataDirectory0,  // relative address of data directory entry 0, ditto
  kDataDirectory1,  // relative address of data directory entry 1, ditto
  kCount
};
inline constexpr int kReportFieldCount = static_cast<int>(ReportField::kCount);

// JSON key of each field in the "firmware-report" event, in field order.
inline constexpr std::string_view kReportFieldNames[kReportFieldCount] = {
    "argument",      "esp",        "returnAddress", "eflags",     "picMasterMask", "picSlaveMask",
    "entryPoint",    "baseOfCode", "baseOfData",    "dataDirectory0", "dataDirectory1",
};

}  // namespace board::fwsvc
