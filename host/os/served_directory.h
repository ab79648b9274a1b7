// The served folder as the operating system holds it: opened once, when the
// tool starts, and from then on its entries are named relative to that open
// folder, one entry at a time, and opened without following any link. A
// folder swapped for a link later, or a link (or junction) placed in it,
// cannot lead a request elsewhere. Every check that cannot be made refuses
// the file: the board may run a replaced loader and ask for anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace host::os {

// One file of the served folder, opened for reading.
class ServedFile {
 public:
  virtual ~ServedFile() = default;

  // The size of the opened file itself, whatever its name now names.
  [[nodiscard]] virtual std::uint64_t Size() const = 0;
  // Up to `size` bytes from where the last read ended: the count, 0 at the
  // end, -1 on an error with *why.
  virtual long Read(std::uint8_t* into, std::size_t size, std::string* why) = 0;
};

class ServedDirectory {
 public:
  virtual ~ServedDirectory() = default;

  // The names of the folder's entries ("." and ".." left out). False with *why.
  virtual bool List(std::vector<std::string>* names, std::string* why) const = 0;
  // Opens the entry `name`, one name of the folder and never a path. Links,
  // junctions and other reparse points, folders and anything else that is no
  // regular file are refused: nullptr with *why, in words for the technician
  // that follow the file's name ("is a link; ...").
  [[nodiscard]] virtual std::unique_ptr<ServedFile> Open(const std::string& name, std::string* why) const = 0;
};

// Opens `folder` for serving. nullptr with *why when it cannot be opened.
[[nodiscard]] std::unique_ptr<ServedDirectory> OpenServedDirectory(const std::filesystem::path& folder,
                                                                   std::string* why);

}  // namespace host::os
