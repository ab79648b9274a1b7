// The files a guest keeps open on drive C: through the drive port, by
// handle: the back-end the port's commands act on. Names are resolved by the
// drive alone (its FAT rules), and every change of the folder passes one of
// the drive's write points, as the platform layer's streams do: making or
// emptying a file at open, each write, a removal, a rename.
//
// Bytes move unbuffered: a runtime in the guest keeps its own buffer, and
// what it hands down is, like a stream's flush, one write point.
//
// Handles are never reused (a counter, not a slot number), so a guest that
// uses a file after closing it gets DRVP_ERR_HANDLE instead of another file.
// Not locked: the port serialises its commands.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "board/drive.h"
#include "board/drive_port_regs.h"

namespace board {

// A command's error code (DRVP_ERR_*, DRVP_OK) and its one value (a handle,
// a byte count, a position or a size); value is 0 where there is none.
struct DriveOutcome {
  std::uint32_t error = 0;
  std::uint32_t value = 0;
};

class DriveFiles {
 public:
  explicit DriveFiles(const Drive& drive);
  ~DriveFiles();  // closes whatever is still open
  DriveFiles(const DriveFiles&) = delete;
  DriveFiles& operator=(const DriveFiles&) = delete;

  DriveOutcome Open(std::string_view name, std::uint32_t mode);  // value: the handle
  std::uint32_t Close(std::uint32_t handle);
  DriveOutcome Read(std::uint32_t handle, std::span<std::uint8_t> into);         // value: bytes read
  DriveOutcome Write(std::uint32_t handle, std::span<const std::uint8_t> from);  // value: bytes written
  DriveOutcome Seek(std::uint32_t handle, std::int32_t offset, std::uint32_t origin);  // value: new position
  DriveOutcome Tell(std::uint32_t handle);
  DriveOutcome Size(std::uint32_t handle);
  std::uint32_t Flush(std::uint32_t handle);
  std::uint32_t Remove(std::string_view name);
  std::uint32_t Rename(std::string_view from, std::string_view to);
  DriveOutcome Stat(std::string_view name);  // value: the file's size

 private:
  struct OpenFile {
    std::uint32_t handle = 0;  // 0: the slot is free
    int fd = -1;
    std::string hostPath;
    bool canRead = false;
    bool canWrite = false;
  };

  // The host path of an existing entry, or the error that says why there is none.
  [[nodiscard]] std::uint32_t Locate(std::string_view name, std::string& hostPath) const;
  [[nodiscard]] OpenFile* Find(std::uint32_t handle);  // null for 0 and for a handle not open
  [[nodiscard]] OpenFile* FreeSlot();
  [[nodiscard]] std::uint32_t NextHandle();

  const Drive& drive_;
  std::array<OpenFile, DRVP_MAX_OPEN> files_{};
  std::uint32_t lastHandle_ = 0;
};

}  // namespace board
