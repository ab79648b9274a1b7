// Drive C: of the board on a host folder. DOS paths ("C:\NAME", "\NAME" or
// "NAME", backslash-separated) are matched against the folder's entries
// without regard to case, as the FAT file system does; nothing outside the
// folder can be named.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace board {

class Drive {
 public:
  explicit Drive(std::string folder);
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

  // The host path for a DOS path, or nothing when the path is refused (other
  // drive, "." or "..", forward slashes, characters FAT forbids, a symbolic
  // link, a missing folder on the way) or when the file does not exist and
  // forCreate is false. With forCreate, an existing entry whose name differs
  // only in case is reused; otherwise the name is taken as written.
  [[nodiscard]] std::optional<std::string> Resolve(std::string_view dosPath, bool forCreate) const;
  [[nodiscard]] const std::string& Folder() const { return folder_; }

 private:
  // The entry of hostDir matching name without regard to case, if any.
  [[nodiscard]] static std::optional<std::string> FindEntry(const std::string& hostDir, std::string_view name);

  std::string folder_;
};

}  // namespace board
