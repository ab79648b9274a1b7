#include "board/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <new>
#include <vector>

#include "board/event_log.h"
#include "board/power.h"

namespace board {

namespace {

constexpr char kSeparator = '\\';
// Characters a FAT name cannot hold; '/' is included so no host path syntax
// gets through.
constexpr std::string_view kForbidden = "/:*?\"<>|";

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool ValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos) return false;
  }
  return true;
}

// Splits "C:\A\B" into {"A", "B"}; nothing when the path is not on drive C:.
std::optional<std::vector<std::string_view>> Components(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    if (path[0] != 'C' && path[0] != 'c') return std::nullopt;
    path.remove_prefix(2);
  }
  // A relative path means the root: drive C:'s current folder is never changed.
  if (!path.empty() && path.front() == kSeparator) path.remove_prefix(1);
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t end = path.find(kSeparator);
    const std::string_view part = path.substr(0, end);
    if (!ValidName(part)) return std::nullopt;
    parts.push_back(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return parts;
}

constexpr const char* kWriteKindNames[] = {"create", "write", "remove", "rename"};

// The run's write point counter lives in memory shared by the supervisor and
// every power-on it forks, so the points of one run are numbered through.
struct WritePointState {
  std::atomic<std::uint64_t> count{0};
};
WritePointState* sharedState = nullptr;
PowerCutPlan armedPlan;

// A spread of the seed and the point, so each point of a run tears at its own length.
std::uint64_t Mix(std::uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

void ListWritePoint(std::uint64_t point, WriteKind kind, std::size_t bytes, std::string_view name) {
  if (armedPlan.listPath.empty()) return;
  const int fd = ::open(armedPlan.listPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[512];
  const int length = std::snprintf(line, sizeof line, "%llu %s %zu %.*s\n", static_cast<unsigned long long>(point),
                                   WriteKindName(kind), bytes, static_cast<int>(name.size()), name.data());
  if (length > 0) {
    const auto size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
    [[maybe_unused]] const ssize_t ignored = ::write(fd, line, size);
  }
  ::close(fd);
}

}  // namespace

const char* WriteKindName(WriteKind kind) { return kWriteKindNames[static_cast<int>(kind)]; }

void ArmDriveWritePoints(const PowerCutPlan& plan) {
  armedPlan = plan;
  if (sharedState == nullptr) {
    void* memory = ::mmap(nullptr, sizeof(WritePointState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    sharedState = new (memory) WritePointState;
  }
  sharedState->count = 0;
  if (!plan.listPath.empty()) {
    const int fd = ::open(plan.listPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

void Drive::WritePoint(WriteKind kind, std::string_view hostPath, std::size_t bytes,
                       const std::function<void(std::size_t)>& land) const {
  if (sharedState == nullptr) {
    land(bytes);
    return;
  }
  const std::uint64_t point = sharedState->count.fetch_add(1) + 1;
  // Named as on the drive: the folder is left out wherever it appears.
  std::string name(hostPath);
  const std::string prefix = folder_ + "/";
  for (std::size_t at = name.find(prefix); at != std::string::npos; at = name.find(prefix, at)) name.erase(at, prefix.size());
  ListWritePoint(point, kind, bytes, name);
  if (point != armedPlan.point) {
    land(bytes);
    return;
  }
  std::size_t landed = 0;
  if (armedPlan.torn) {
    // A strict prefix: at least one byte of the point is lost.
    landed = bytes == 0 ? 0 : static_cast<std::size_t>(Mix(armedPlan.seed ^ Mix(point)) % bytes);
    land(landed);
  }
  EmitEvent("power-cut", {{"point", point},
                          {"kind", armedPlan.torn ? "torn" : "before"},
                          {"write", WriteKindName(kind)},
                          {"file", name},
                          {"landed", static_cast<std::uint64_t>(landed)},
                          {"bytes", static_cast<std::uint64_t>(bytes)}});
  EndPowerOn(PowerEnd::kReset, "power cut");
}

Drive::Drive(std::string folder) : folder_(std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::optional<std::string> Drive::FindEntry(const std::string& hostDir, std::string_view name) {
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view candidate = entry->d_name;
    if (!SameIgnoringCase(candidate, name)) continue;
    // Two host entries may differ only in case; the one written exactly as asked wins.
    if (!found || candidate == name) found = std::string(candidate);
    if (candidate == name) break;
  }
  closedir(dir);
  return found;
}

std::optional<std::string> Drive::Resolve(std::string_view dosPath, bool forCreate) const {
  if (folder_.empty()) return std::nullopt;
  const auto parts = Components(dosPath);
  if (!parts) return std::nullopt;
  std::string host = folder_;
  for (std::size_t index = 0; index < parts->size(); ++index) {
    const bool last = index + 1 == parts->size();
    const std::optional<std::string> entry = FindEntry(host, (*parts)[index]);
    if (!entry) {
      if (!(last && forCreate)) return std::nullopt;
      return host + "/" + std::string((*parts)[index]);
    }
    host += "/" + *entry;
    struct stat info{};
    // Links could lead out of the folder; the drive has none of its own.
    if (lstat(host.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return std::nullopt;
    if (!last && !S_ISDIR(info.st_mode)) return std::nullopt;
  }
  return host;
}

}  // namespace board
