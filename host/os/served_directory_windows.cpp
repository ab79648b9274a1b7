// The served folder on Windows. The C runtime cannot be trusted with this:
// MinGW's lstat is stat, so it sees no link, and it has no O_NOFOLLOW. So
// the folder is held open without delete sharing (nobody renames or removes
// it while it is served), every entry is opened as itself, never through a
// reparse point (a symbolic link, a junction, a mount point), and the opened
// file must be no reparse point, a file on disk, and lie directly in the
// folder by its final path, which also answers a folder above ours that was
// swapped for a junction. A check that fails refuses the file.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string_view>

#include "host/os/served_directory.h"
#include "host/os/streams.h"

namespace host::os {
namespace {

namespace fs = std::filesystem;

// Names the CRT or Windows would read as more than one entry of the folder.
constexpr std::string_view kPathCharacters = "/\\:";
// A final path is looked up in a buffer of this many characters first.
constexpr DWORD kFinalPathGuess = MAX_PATH;
// Bits of a 64-bit size in its high half.
constexpr unsigned kHighHalfShift = 32;

constexpr const char* kLinkRefusal = "is a link; links are not followed, so nothing outside the served folder is read";

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (Valid()) CloseHandle(handle_);
  }
  [[nodiscard]] bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  [[nodiscard]] HANDLE Get() const { return handle_; }
  HANDLE Release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// The path the file system itself gives an open handle; empty when it cannot.
std::wstring FinalPath(HANDLE handle) {
  std::wstring path(kFinalPathGuess, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

// Windows names are found without regard to case.
bool SamePath(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

class WindowsFile final : public ServedFile {
 public:
  WindowsFile(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}

  [[nodiscard]] std::uint64_t Size() const override { return size_; }

  long Read(std::uint8_t* into, std::size_t size, std::string* why) override {
    DWORD got = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    if (!ReadFile(handle_.Get(), into, asked, &got, nullptr)) {
      *why = "cannot be read: " + ErrorText();
      return -1;
    }
    return static_cast<long>(got);
  }

 private:
  Handle handle_;
  std::uint64_t size_;
};

class WindowsDirectory final : public ServedDirectory {
 public:
  WindowsDirectory(fs::path folder, HANDLE handle, std::wstring finalPath)
      : folder_(std::move(folder)), handle_(handle), finalPath_(std::move(finalPath)) {}

  bool List(std::vector<std::string>* names, std::string* why) const override {
    std::error_code error;
    names->clear();
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
      names->push_back(it->path().filename().string());
    }
    if (error) {
      *why = "cannot be read: " + error.message();
      return false;
    }
    return true;
  }

  [[nodiscard]] std::unique_ptr<ServedFile> Open(const std::string& name, std::string* why) const override {
    if (name.empty() || name == "." || name == ".." || name.find_first_of(kPathCharacters) != std::string::npos) {
      *why = "is no name of a file in the folder";
      return nullptr;
    }
    // Only the sharing that reading needs: nobody writes the file while it
    // is read or replaces it under its name.
    Handle file(CreateFileW((folder_ / fs::path(name)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.Valid()) {
      *why = "cannot be opened: " + ErrorText();
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) {
      *why = "cannot be examined (" + ErrorText() + "); it is not sent";
      return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      *why = kLinkRefusal;
      return nullptr;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *why = "is a folder; only files are sent";
      return nullptr;
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) {
      *why = "is not a regular file; only files are sent";
      return nullptr;
    }
    const std::wstring opened = FinalPath(file.Get());
    if (opened.empty()) {
      *why = "cannot be examined (" + ErrorText() + "); it is not sent";
      return nullptr;
    }
    const std::size_t cut = opened.find_last_of(L'\\');
    if (cut == std::wstring::npos || !SamePath(std::wstring_view(opened).substr(0, cut), finalPath_)) {
      *why = "leads outside the served folder; it is not sent";
      return nullptr;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(info.nFileSizeHigh) << kHighHalfShift | info.nFileSizeLow;
    return std::make_unique<WindowsFile>(file.Release(), size);
  }

 private:
  fs::path folder_;
  Handle handle_;  // held without delete sharing: the folder stays where it is
  std::wstring finalPath_;
};

}  // namespace

std::unique_ptr<ServedDirectory> OpenServedDirectory(const fs::path& folder, std::string* why) {
  // A folder is opened as a folder only with backup semantics; as a reparse
  // point it is not opened, for the folder named at start is followed once.
  const HANDLE handle = CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = "cannot be opened: " + ErrorText();
    return nullptr;
  }
  Handle held(handle);
  std::wstring finalPath = FinalPath(handle);
  if (finalPath.empty()) {
    *why = "cannot be examined: " + ErrorText();
    return nullptr;
  }
  return std::make_unique<WindowsDirectory>(folder, held.Release(), std::move(finalPath));
}

}  // namespace host::os
