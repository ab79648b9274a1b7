#include "host/served_folder.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include "host/os/served_directory.h"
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
// A file is read in pieces of this size, so no read holds the session long.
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
  std::string why;
  directory_ = os::OpenServedDirectory(folder_, &why);
  if (!directory_) openFailure_ = why;
}

ServedFolder::ServedFolder(fs::path folder, std::shared_ptr<const os::ServedDirectory> directory)
    : folder_(std::move(folder)), directory_(std::move(directory)) {
  if (!directory_) openFailure_ = "cannot be opened";
}

void ServedFolder::ServeOnly(std::string name) { only_ = std::move(name); }

std::optional<std::string> ServedFolder::Find(std::string_view requested, std::string* why) const {
  std::string name;
  if (!CleanName(requested, &name, why)) return std::nullopt;
  const std::string shown = Quoted(name);

  std::vector<std::string> entries;
  std::string failure = openFailure_;
  if (!directory_ || !directory_->List(&entries, &failure)) {
    Refuse(why, "the served folder " + folder_.string() + " " + failure);
    return std::nullopt;
  }
  // The exact spelling wins; otherwise the one entry that differs in case only.
  if (std::find(entries.begin(), entries.end(), name) != entries.end()) return name;
  std::vector<std::string> matches;
  for (const std::string& entry : entries) {
    if (SameIgnoringCase(entry, name)) matches.push_back(entry);
  }
  if (matches.empty()) {
    Refuse(why, shown + " is not in the served folder " + folder_.string());
    return std::nullopt;
  }
  if (matches.size() > 1) {
    Refuse(why, shown + " matches several files that differ only in case; rename one of them");
    return std::nullopt;
  }
  return matches.front();
}

std::optional<std::string> ServedFolder::FindServed(std::string_view requested, std::string* why) const {
  std::optional<std::string> entry = Find(requested, why);
  if (!entry || only_.empty()) return entry;
  std::string notFound;
  const std::optional<std::string> allowed = Find(only_, &notFound);
  if (!allowed || *allowed != *entry) {
    Refuse(why, Quoted(*entry) + " is not the file being updated; an update serves only " + Quoted(only_) +
                    " and its information text");
    return std::nullopt;
  }
  return entry;
}

bool ServedFolder::Holds(std::string_view name) const {
  std::vector<std::string> entries;
  std::string failure;
  if (!directory_ || !directory_->List(&entries, &failure)) return false;
  return std::any_of(entries.begin(), entries.end(),
                     [name](const std::string& entry) { return SameIgnoringCase(entry, name); });
}

std::unique_ptr<os::ServedFile> ServedFolder::Open(const std::string& entry, std::size_t limit,
                                                   std::string* why) const {
  std::string failure = openFailure_;
  std::unique_ptr<os::ServedFile> file = directory_ ? directory_->Open(entry, &failure) : nullptr;
  if (!file) {
    Refuse(why, Quoted(entry) + " " + failure);
    return nullptr;
  }
  // Known before a byte is read: what the board cannot take is not read at all.
  if (file->Size() > limit) {
    Refuse(why, Quoted(entry) + " has " + std::to_string(file->Size()) + " bytes; the board takes at most " +
                    std::to_string(limit));
    return nullptr;
  }
  return file;
}

std::optional<std::vector<std::uint8_t>> ServedFolder::ReadAll(os::ServedFile& file, const std::string& entry,
                                                               std::size_t limit, std::string* why) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(file.Size()));
  // One byte past the limit is asked for, so a file that grew after its size
  // was taken is noticed without reading on.
  while (bytes.size() <= limit) {
    const std::size_t piece = std::min(kReadChunk, limit + 1 - bytes.size());
    const std::size_t had = bytes.size();
    bytes.resize(had + piece);
    std::string failure;
    const long got = file.Read(bytes.data() + had, piece, &failure);
    if (got < 0) {
      Refuse(why, Quoted(entry) + " " + failure);
      return std::nullopt;
    }
    bytes.resize(had + static_cast<std::size_t>(got));
    if (got == 0) return bytes;
  }
  Refuse(why, Quoted(entry) + " grew beyond " + std::to_string(limit) +
                  " bytes, what the board takes, while it was read");
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ServedFolder::ReadFile(std::string_view requested,
                                                                std::string* why) const {
  const std::optional<std::string> entry = FindServed(requested, why);
  if (!entry) return std::nullopt;
  const std::unique_ptr<os::ServedFile> file = Open(*entry, kMaxFile, why);
  if (!file) return std::nullopt;
  return ReadAll(*file, *entry, kMaxFile, why);
}

std::optional<std::string> ServedFolder::InfoText(std::string_view requested, std::string* why) const {
  const std::optional<std::string> entry = FindServed(requested, why);
  if (!entry) return std::nullopt;
  // NAME itself must be servable; it is read only when its text is made here.
  const std::unique_ptr<os::ServedFile> file = Open(*entry, kMaxFile, why);
  if (!file) return std::nullopt;

  // NAME.nfo first, as the contract names it; then the board's own pairing,
  // where RiZezu1.bin keeps its text in RiZezu1.nfo.
  std::vector<std::string> candidates{*entry + std::string(kInfoSuffix)};
  const fs::path entryPath(*entry);
  if (entryPath.has_extension()) candidates.push_back(entryPath.stem().string() + std::string(kInfoSuffix));
  for (const std::string& candidate : candidates) {
    std::string notFound;
    const std::optional<std::string> info = Find(candidate, &notFound);
    if (!info) {
      // Only a missing file falls through; one that exists but may not be
      // read is refused, so an information file is never silently replaced.
      if (Holds(candidate)) {
        Refuse(why, "information file: " + notFound);
        return std::nullopt;
      }
      continue;
    }
    // Cutting would make the board save a text that looks whole but is not,
    // so a text the board cannot take is refused with the reason instead.
    std::string failure;
    const std::unique_ptr<os::ServedFile> infoFile = Open(*info, kMaxInfoText, &failure);
    const std::optional<std::vector<std::uint8_t>> text =
        infoFile ? ReadAll(*infoFile, *info, kMaxInfoText, &failure) : std::nullopt;
    if (!text) {
      Refuse(why, "information file: " + failure);
      return std::nullopt;
    }
    return std::string(text->begin(), text->end());
  }
  const std::optional<std::vector<std::uint8_t>> bytes = ReadAll(*file, *entry, kMaxFile, why);
  if (!bytes) return std::nullopt;
  return GeneratedInfo(*entry, *bytes);
}

}  // namespace host
