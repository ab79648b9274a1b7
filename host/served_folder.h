// The one folder whose files the tool serves to the board. Names arrive as a
// technician typed them on the board's keyboard, so they are looked up the
// way the board's own file system would: without regard to case. Nothing
// outside the folder is ever read, whatever the name or the links inside:
// the folder is opened once, when the tool starts, and no link in it is
// followed. A file's size is known before it is read, and a file larger than
// the board takes is refused unread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

namespace os {
class ServedDirectory;
class ServedFile;
}  // namespace os

class ServedFolder {
 public:
  // The largest information text the board takes.
  static constexpr std::size_t kMaxInfoText = 65536;
  // The largest file the board takes: its receive buffer for an image.
  static constexpr std::size_t kMaxFile = 2097152;

  // Opens the folder now; one that cannot be opened serves nothing, and every
  // request then says why.
  explicit ServedFolder(std::filesystem::path folder = std::filesystem::path("."));
  // The folder as `directory` holds it; `folder` is only what is shown.
  ServedFolder(std::filesystem::path folder, std::shared_ptr<const os::ServedDirectory> directory);

  // From now on only `name` (found as a request would find it) and its
  // information text are served; every other request is refused. An update
  // serves the one image it names and nothing else of the folder.
  void ServeOnly(std::string name);

  // The file for a name the board asked for: looked up in the folder without
  // regard to case, a trailing CR dropped. Absolute names, drive letters,
  // "..", separators, links and files above kMaxFile are refused: nothing
  // outside is ever read. On refusal std::nullopt and *why says why, in words
  // for the technician.
  std::optional<std::vector<std::uint8_t>> ReadFile(std::string_view requested, std::string* why) const;

  // The information text for a requested name: NAME.nfo beside it when there
  // is one (at most kMaxInfoText bytes), else a short generated text with the
  // file's name, size, CRC-16 and its "FirmwareDate:" text. std::nullopt with
  // *why when NAME itself cannot be served.
  std::optional<std::string> InfoText(std::string_view requested, std::string* why) const;

  [[nodiscard]] const std::filesystem::path& Folder() const { return folder_; }

 private:
  // Checks the name and finds its entry: the name as it is in the folder.
  // std::nullopt with *why.
  std::optional<std::string> Find(std::string_view name, std::string* why) const;
  // Find, then refuses what ServeOnly leaves out.
  std::optional<std::string> FindServed(std::string_view name, std::string* why) const;
  // Whether the folder holds an entry that matches `name` without regard to case.
  [[nodiscard]] bool Holds(std::string_view name) const;
  // Opens a found entry, refusing it when it is larger than `limit`.
  std::unique_ptr<os::ServedFile> Open(const std::string& entry, std::size_t limit, std::string* why) const;
  // Reads an opened file whole, in bounded pieces, never more than `limit` bytes.
  static std::optional<std::vector<std::uint8_t>> ReadAll(os::ServedFile& file, const std::string& entry,
                                                          std::size_t limit, std::string* why);

  std::filesystem::path folder_;  // canonical when it exists
  std::shared_ptr<const os::ServedDirectory> directory_;  // null: the folder could not be opened
  std::string openFailure_;                               // why, then
  std::string only_;                                      // non-empty: the one name served
};

}  // namespace host
