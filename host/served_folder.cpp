#include "host/served_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <system_error>

#include "image/crc16.h"

namespace host {
namespace fs = std::filesystem;
namespace {

// What a name typed on the board may end with: the line it was typed on.
constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
// The smallest byte that is not a control character.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;
// Information files sit beside their file under this ending.
constexpr std::string_view kInfoSuffix = ".nfo";
// The build-date text that a firmware image carries, and what is shown of it:
// the board shows at most this many characters of it too.
constexpr std::string_view kFirmwareDateText = "FirmwareDate:";
constexpr std::size_t kMaxDateShown = 511;
// A CONNECT announces the length in a signed 32-bit field.
constexpr std::uintmax_t kLargestAnnounced = INT32_MAX;
constexpr std::size_t kReadChunk = 65536;
constexpr int kCrcHexDigits = 4;
constexpr unsigned kHighByteShift = 8;

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string Quoted(std::string_view name) {
  std::string shown = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte >= kDelete) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}

bool Refuse(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
  return false;
}

// The name as the board meant it, or false with *why. A name is one entry of
// the folder: nothing that could name a place elsewhere passes.
bool CleanName(std::string_view requested, std::string* name, std::string* why) {
  while (!requested.empty() && (requested.back() == kCarriageReturn || requested.back() == kLineFeed)) {
    requested.remove_suffix(1);
  }
  if (requested.empty()) return Refuse(why, "the board asked for a file without a name");
  const std::string shown = Quoted(requested);
  if (requested.find_first_of("/\\") != std::string_view::npos) {
    return Refuse(why, shown + " names a path; only files of the served folder are sent");
  }
  if (requested.find(':') != std::string_view::npos) {
    return Refuse(why, shown + " names a drive; only files of the served folder are sent");
  }
  if (requested == "." || requested == "..") {
    return Refuse(why, shown + " is a folder, not a file of the served folder");
  }
  for (const char c : requested) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte == kDelete) {
      return Refuse(why, shown + " holds a control character; no file has such a name");
    }
  }
  *name = std::string(requested);
  return true;
}

// The text after "FirmwareDate:" up to its NUL, as the board would show it.
std::string FirmwareDate(const std::vector<std::uint8_t>& bytes) {
  const auto at = std::search(bytes.begin(), bytes.end(), kFirmwareDateText.begin(), kFirmwareDateText.end());
  if (at == bytes.end()) return "none";
  // Shown after our own "FirmwareDate: ", so the blanks after the word go.
  auto p = at + static_cast<std::ptrdiff_t>(kFirmwareDateText.size());
  while (p != bytes.end() && *p == ' ') ++p;
  std::string text;
  for (; p != bytes.end() && *p != 0 && text.size() < kMaxDateShown; ++p) {
    const auto byte = *p;
    text += (byte < kFirstPrintable || byte >= kDelete) ? '?' : static_cast<char>(byte);
  }
  return text;
}

std::string Hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*X", kCrcHexDigits, static_cast<unsigned>(value));
  return text;
}

// The generated information: what the technician needs to recognise the file.
// An image ends with the CRC-16 of what comes before it, high byte first; the
// CRC shown is that of the bytes before the trailer, with whether the trailer
// agrees, since the CRC of a good image as a whole is always 0.
std::string GeneratedInfo(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::string text = "File: " + name + "\n";
  text += "Size: " + std::to_string(bytes.size()) + " bytes\n";
  if (bytes.size() >= static_cast<std::size_t>(kCrcTrailerSize)) {
    Crc16BuildTable();
    const int covered = static_cast<int>(bytes.size()) - kCrcTrailerSize;
    const std::uint32_t crc = Crc16(bytes.data(), covered);
    const std::uint32_t trailer = static_cast<std::uint32_t>(bytes[covered]) << kHighByteShift | bytes[covered + 1];
    text += "CRC-16: " + Hex4(crc) + (crc == trailer ? " (matches the trailer)\n" : " (trailer " + Hex4(trailer) + ": no match)\n");
  } else {
    text += "CRC-16: none (shorter than its trailer)\n";
  }
  text += "FirmwareDate: " + FirmwareDate(bytes) + "\n";
  return text;
}

}  // namespace

ServedFolder::ServedFolder(fs::path folder) {
  std::error_code error;
  folder_ = fs::canonical(folder, error);
  // A folder that does not exist serves nothing, but still says where it was.
  if (error) folder_ = fs::absolute(folder, error).lexically_normal();
}

bool ServedFolder::Inside(const fs::path& resolved) const {
  const fs::path relative = resolved.lexically_relative(folder_);
  if (relative.empty() || relative == ".") return false;
  const fs::path first = *relative.begin();
  return first != "..";
}

std::optional<ServedFolder::Found> ServedFolder::Find(std::string_view requested, std::string* why) const {
  std::string name;
  if (!CleanName(requested, &name, why)) return std::nullopt;
  const std::string shown = Quoted(name);

  // The exact spelling wins; otherwise the one entry that differs in case only.
  std::error_code error;
  std::vector<std::string> matches;
  bool exact = false;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string entry = it->path().filename().string();
    if (entry == name) {
      exact = true;
      break;
    }
    if (SameIgnoringCase(entry, name)) matches.push_back(entry);
  }
  if (error) {
    Refuse(why, "the served folder " + folder_.string() + " cannot be read: " + error.message());
    return std::nullopt;
  }
  if (!exact && matches.empty()) {
    Refuse(why, shown + " is not in the served folder " + folder_.string());
    return std::nullopt;
  }
  if (!exact && matches.size() > 1) {
    Refuse(why, shown + " matches several files that differ only in case; rename one of them");
    return std::nullopt;
  }
  Found found{exact ? name : matches.front(), {}};

  found.resolved = fs::canonical(folder_ / found.entry, error);
  if (error) {
    Refuse(why, shown + " cannot be followed: " + error.message());
    return std::nullopt;
  }
  if (!Inside(found.resolved)) {
    Refuse(why, shown + " leads outside the served folder; it is not sent");
    return std::nullopt;
  }
  if (!fs::is_regular_file(found.resolved, error)) {
    Refuse(why, shown + (fs::is_directory(found.resolved, error) ? " is a folder" : " is not a regular file") +
                    "; only files are sent");
    return std::nullopt;
  }
  return found;
}

std::optional<std::vector<std::uint8_t>> ServedFolder::Read(const Found& found, std::string* why) const {
  const std::string shown = Quoted(found.entry);
  // No link is followed at open time and the descriptor's own path is checked
  // again: a link swapped in after Find cannot make us read outside.
  const int fd = open(found.resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    Refuse(why, shown + " cannot be opened: " + std::generic_category().message(errno));
    return std::nullopt;
  }
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};

  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    Refuse(why, shown + " is not a regular file; only files are sent");
    return std::nullopt;
  }
  std::error_code error;
  const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  if (!error && !Inside(opened)) {
    Refuse(why, shown + " leads outside the served folder; it is not sent");
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestAnnounced) {
    Refuse(why, shown + " has " + std::to_string(info.st_size) + " bytes, more than a transfer can announce");
    return std::nullopt;
  }

  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::vector<std::uint8_t> chunk(kReadChunk);
  for (;;) {
    const ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      Refuse(why, shown + " cannot be read: " + std::generic_category().message(errno));
      return std::nullopt;
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > kLargestAnnounced) {
      Refuse(why, shown + " grew beyond what a transfer can announce while it was read");
      return std::nullopt;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  return bytes;
}

std::optional<std::vector<std::uint8_t>> ServedFolder::ReadFile(std::string_view requested,
                                                                std::string* why) const {
  const std::optional<Found> found = Find(requested, why);
  if (!found) return std::nullopt;
  return Read(*found, why);
}

std::optional<std::string> ServedFolder::InfoText(std::string_view requested, std::string* why) const {
  const std::optional<Found> found = Find(requested, why);
  if (!found) return std::nullopt;
  const std::optional<std::vector<std::uint8_t>> bytes = Read(*found, why);
  if (!bytes) return std::nullopt;

  // NAME.nfo first, as the contract names it; then the board's own pairing,
  // where RiZezu1.bin keeps its text in RiZezu1.nfo.
  std::vector<std::string> candidates{found->entry + std::string(kInfoSuffix)};
  const std::string stem = fs::path(found->entry).stem().string();
  if (fs::path(found->entry).has_extension()) candidates.push_back(stem + std::string(kInfoSuffix));
  for (const std::string& candidate : candidates) {
    std::string notFound;
    const std::optional<Found> info = Find(candidate, &notFound);
    if (!info) {
      std::error_code error;
      // Only a missing file falls through; one that exists but may not be
      // read is refused, so an information file is never silently replaced.
      bool exists = false;
      for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        if (SameIgnoringCase(it->path().filename().string(), candidate)) exists = true;
      }
      if (exists) {
        Refuse(why, "information file: " + notFound);
        return std::nullopt;
      }
      continue;
    }
    const std::optional<std::vector<std::uint8_t>> text = Read(*info, why);
    if (!text) return std::nullopt;
    // Cutting would make the board save a text that looks whole but is not,
    // so a text the board cannot take is refused with the reason instead.
    if (text->size() > kMaxInfoText) {
      Refuse(why, Quoted(info->entry) + " has " + std::to_string(text->size()) +
                      " bytes; the board takes at most " + std::to_string(kMaxInfoText));
      return std::nullopt;
    }
    return std::string(text->begin(), text->end());
  }
  return GeneratedInfo(found->entry, *bytes);
}

}  // namespace host
