// The served folder on POSIX: one descriptor of the folder, held from the
// start, and every entry opened relative to it. Where the kernel has openat2
// it is told to stay beneath the folder and to follow no link at all; where
// it has not, openat with O_NOFOLLOW gives the same for a name of one
// component, which is all a request may name. No check depends on /proc.
#include "host/os/served_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#if defined(__linux__)
#include <linux/openat2.h>
#endif

namespace host::os {
namespace {

// Opening never waits (a FIFO would wait for a writer), never makes a
// terminal ours, and leaves nothing open in a board program the tool starts.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string Message(int error) { return std::generic_category().message(error); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The entry `name` beneath `folder`, no link followed anywhere: a descriptor,
// or -1 with errno.
int OpenBeneath(int folder, const std::string& name) {
#if defined(__linux__) && defined(SYS_openat2)
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kOpenFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
#endif
  return openat(folder, name.c_str(), kOpenFlags);
}

class PosixFile final : public ServedFile {
 public:
  PosixFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  [[nodiscard]] std::uint64_t Size() const override { return size_; }

  long Read(std::uint8_t* into, std::size_t size, std::string* why) override {
    for (;;) {
      const ssize_t got = read(fd_.Get(), into, size);
      if (got >= 0) return static_cast<long>(got);
      if (errno == EINTR) continue;
      *why = "cannot be read: " + Message(errno);
      return -1;
    }
  }

 private:
  Descriptor fd_;
  std::uint64_t size_;
};

class PosixDirectory final : public ServedDirectory {
 public:
  explicit PosixDirectory(int fd) : fd_(fd) {}

  bool List(std::vector<std::string>* names, std::string* why) const override {
    // A stream with a read position of its own: "." is the folder itself.
    const int copy = openat(fd_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* stream = copy < 0 ? nullptr : fdopendir(copy);
    if (stream == nullptr) {
      *why = "cannot be read: " + Message(errno);
      if (copy >= 0) close(copy);
      return false;
    }
    names->clear();
    errno = 0;
    while (const dirent* entry = readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names->emplace_back(name);
      errno = 0;
    }
    const int error = errno;
    closedir(stream);
    if (error != 0) {
      *why = "cannot be read: " + Message(error);
      return false;
    }
    return true;
  }

  [[nodiscard]] std::unique_ptr<ServedFile> Open(const std::string& name, std::string* why) const override {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      *why = "is no name of a file in the folder";
      return nullptr;
    }
    const int fd = OpenBeneath(fd_.Get(), name);
    if (fd < 0) {
      // ELOOP: the name is a link, refused as one; EXDEV: openat2 saw it
      // leave the folder.
      *why = errno == ELOOP || errno == EXDEV
                 ? "is a link; links are not followed, so nothing outside the served folder is read"
                 : "cannot be opened: " + Message(errno);
      return nullptr;
    }
    Descriptor opened(fd);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      *why = "cannot be examined: " + Message(errno);
      return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
      *why = "is a folder; only files are sent";
      return nullptr;
    }
    if (!S_ISREG(info.st_mode) || info.st_size < 0) {
      *why = "is not a regular file; only files are sent";
      return nullptr;
    }
    return std::make_unique<PosixFile>(opened.Release(), static_cast<std::uint64_t>(info.st_size));
  }

 private:
  Descriptor fd_;
};

}  // namespace

std::unique_ptr<ServedDirectory> OpenServedDirectory(const std::filesystem::path& folder, std::string* why) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot be opened: " + Message(errno);
    return nullptr;
  }
  return std::make_unique<PosixDirectory>(fd);
}

}  // namespace host::os
