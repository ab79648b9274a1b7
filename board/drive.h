// Drive C: of the board on a host folder. DOS paths ("C:\NAME", "\NAME" or
// "NAME", backslash-separated) are matched against the folder's entries
// without regard to case, as the FAT file system does; nothing outside the
// folder can be named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace board {

// What a write point of the drive does.
enum class WriteKind {
  kCreate,  // a file made or truncated to nothing
  kWrite,   // bytes reaching the folder (a stream's flush or close, an append)
  kRemove,
  kRename,
};
[[nodiscard]] const char* WriteKindName(WriteKind kind);  // "create", "write", "remove", "rename"

// A power cut at one write point of a run: before it, nothing of it lands;
// torn, a prefix of its bytes lands (its length drawn from the seed), and a
// point without bytes (create, remove, rename) is done before the power goes.
struct PowerCutPlan {
  std::uint64_t point = 0;  // 1 = the run's first write point; 0 for no cut
  bool torn = false;
  std::uint64_t seed = 0;
  std::string listPath;  // when set, one line per write point: "N KIND BYTES NAME"
};

// In the supervisor before the first power-on: write points are counted from
// here on across every power-on of the run (each its own process). Without
// it, the drive writes as asked and counts nothing.
void ArmDriveWritePoints(const PowerCutPlan& plan);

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

  // Every change of the folder passes here, whoever makes it: land(n) makes
  // the first n of `bytes` bytes land (all of them, n == bytes, when no cut
  // falls here; for a point without bytes, land(0) does it). A cut at this
  // point ends the power-on from inside the call, as the board's power going.
  void WritePoint(WriteKind kind, std::string_view hostPath, std::size_t bytes,
                  const std::function<void(std::size_t)>& land) const;

 private:
  // The entry of hostDir matching name without regard to case, if any.
  [[nodiscard]] static std::optional<std::string> FindEntry(const std::string& hostDir, std::string_view name);

  std::string folder_;
};

}  // namespace board
