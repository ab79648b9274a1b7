#include "board/drive.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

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

}  // namespace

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
