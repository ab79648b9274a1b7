// What the drill accepts on the drive after a power cut: each guarded file
// holds one of its whole states (the one before the scenario, the one after,
// or a named state in between), and a boot ends in a started firmware.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace drill {

// The firmware's confirmation line, which it appends to C:\LOADER.CFG.
inline constexpr char kBootOkLine[] = "FIRMWARE BOOTOK!\r\n";

[[nodiscard]] std::optional<std::string> ReadFile(const std::filesystem::path& path);

// The whole states one file may be in.
struct Guarded {
  std::string name;                  // as on the drive
  std::vector<std::string> states;   // old, new and any in between
  bool appendedConfirmation = false; // a torn confirmation line may end a state
};

// Empty when `content` is one of the file's whole states; otherwise why not.
[[nodiscard]] std::string JudgeContent(const Guarded& file, const std::string& content);

// Judges each guarded file on the drive. A file missing from its name may
// stand whole under some other name (the moment between removing the old
// file and renaming the new one) when `allowElsewhere`; names listed in
// `known` are never taken for that.
[[nodiscard]] std::string JudgeDrive(const std::filesystem::path& drive, const std::vector<Guarded>& files,
                                     bool allowElsewhere);

// Judges a boot with nobody at the board: the screen and the event lines of
// up to two power-ons. Empty when one of `banners` (a firmware) came up and
// the loader neither gave up, refused an image, nor stopped.
[[nodiscard]] std::string JudgeRecovery(const std::string& screen, const std::string& events, int exitCode,
                                        const std::vector<std::string>& banners);

}  // namespace drill
