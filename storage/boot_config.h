// C:\LOADER.CFG: which firmware slot to start, shared by the loader and the
// firmware. Lines "KEY=value"; the firmware appends "FIRMWARE BOOTOK!" to
// confirm a good start of the slot started last.
#pragma once

#include <cstdint>

inline constexpr char kBootConfigPath[] = "C:\\LOADER.CFG";
inline constexpr int kBootPathSize = 50;  // 49 characters and the terminating zero

// Bits of bootHistory.
inline constexpr std::int32_t kBootHistorySlot1 = 0x1;  // slot 1 reported a good start
inline constexpr std::int32_t kBootHistorySlot2 = 0x2;  // slot 2 reported a good start

// Plain record, copied as a whole.
struct BootConfig {
  char fw1Path[kBootPathSize];  // file of slot 1; empty when not set
  char fw2Path[kBootPathSize];  // file of slot 2; empty when not set
  std::int32_t lastBoot;        // slot started last: 1 or 2; 0 when unknown
  std::int32_t bootHistory;     // kBootHistorySlot1 / kBootHistorySlot2
  std::int32_t select;          // one-shot choice for the next start: 1 or 2; 0 for none
};
// The record keeps its shape on every target: two 50-character paths, then
// three 32-bit words.
static_assert(sizeof(BootConfig::fw1Path) == kBootPathSize && sizeof(BootConfig::fw2Path) == kBootPathSize);
static_assert(sizeof(BootConfig::lastBoot) == sizeof(std::int32_t) &&
              sizeof(BootConfig::bootHistory) == sizeof(std::int32_t) &&
              sizeof(BootConfig::select) == sizeof(std::int32_t));
static_assert(sizeof(BootConfig) == 2 * kBootPathSize + 3 * sizeof(std::int32_t));

// Fills *config from C:\LOADER.CFG; a missing file gives an all-zero record.
void ReadBootConfig(BootConfig* config);
// Upper-cases `line` (no line end) in place and applies it to *config.
// Returns 1 when the line was understood, 0 when it was ignored.
int ParseBootConfigLine(BootConfig* config, char* line);
// Replaces C:\LOADER.CFG by the lines for *config, whole (see
// file_replace.h). 1 when the file holds them, else 0 with the old file kept.
int WriteBootConfig(const BootConfig* config);
