// The one folder whose files the tool serves to the board. Names arrive as a
// technician typed them on the board's keyboard, so they are looked up the
// way the board's own file system would: without regard to case. Nothing
// outside the folder is ever read, whatever the name or the links inside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

class ServedFolder {
 public:
  // The largest information text the board takes.
  static constexpr std::size_t kMaxInfoText = 65536;

  explicit ServedFolder(std::filesystem::path folder = std::filesystem::path("."));

  // The file for a name the board asked for: looked up in the folder without
  // regard to case, a trailing CR dropped. Absolute names, drive letters,
  // "..", separators and links that lead out of the folder are refused:
  // nothing outside is ever read. On refusal std::nullopt and *why says why,
  // in words for the technician.
  std::optional<std::vector<std::uint8_t>> ReadFile(std::string_view requested, std::string* why) const;

  // The information text for a requested name: NAME.nfo beside it when there
  // is one (at most kMaxInfoText bytes), else a short generated text with the
  // file's name, size, CRC-16 and its "FirmwareDate:" text. std::nullopt with
  // *why when NAME itself cannot be served.
  std::optional<std::string> InfoText(std::string_view requested, std::string* why) const;

  [[nodiscard]] const std::filesystem::path& Folder() const { return folder_; }

 private:
  struct Found {
    std::string entry;               // the name as it is in the folder
    std::filesystem::path resolved;  // links followed, inside the folder
  };
  // Checks the name and finds its entry. std::nullopt with *why.
  std::optional<Found> Find(std::string_view name, std::string* why) const;
  // Reads a found file, refusing it if it changed into something outside.
  std::optional<std::vector<std::uint8_t>> Read(const Found& found, std::string* why) const;
  [[nodiscard]] bool Inside(const std::filesystem::path& resolved) const;

  std::filesystem::path folder_;  // canonical when it exists
};

}  // namespace host
