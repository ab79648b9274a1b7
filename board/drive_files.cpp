/*
 * Carries out file operations on the host folder for a fixed table of open files, each used slot
 * pairing a guest handle with a host descriptor. Operations by name first have the drive turn the
 * DOS path into a host path, then check what is there, and only then change or open it. Operations
 * by handle start by finding the slot. The descriptor's own offset is the file position, so Read,
 * Write, Seek and Tell share it and no second copy is kept. Changes to the folder run in callbacks
 * given to Drive::WritePoint, which leave their result in captured locals.
 */
#include "board/drive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace board {

namespace {

// Applies only when the open makes a file; the process umask may clear further bits.
constexpr mode_t kNewFileMode = 0644;

enum class EntryKind { kMissing, kFile, kOther };

// lstat examines the entry itself, so a symbolic link is kOther whatever it points to. Any lstat
// failure counts as kMissing.
EntryKind KindOf(const std::string& hostPath) {
  struct stat info{};
  if (::lstat(hostPath.c_str(), &info) != 0) return EntryKind::kMissing;
  return S_ISREG(info.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

bool ValidMode(std::uint32_t mode) {
  constexpr std::uint32_t kNeedWrite = DRVP_MODE_CREATE | DRVP_MODE_TRUNCATE | DRVP_MODE_APPEND;
  // READ|CREATE (0x05) passes the first two tests and fails the last, CREATE alone (0x04) fails
  // the second, WRITE|CREATE|TRUNCATE (0x0E) passes, and 0x20 fails at once as an unknown bit.
  if ((mode & ~DRVP_MODE_ALL) != 0) return false;
  if ((mode & (DRVP_MODE_READ | DRVP_MODE_WRITE)) == 0) return false;
  return (mode & kNeedWrite) == 0 || (mode & DRVP_MODE_WRITE) != 0;
}

// O_NOFOLLOW: the drive refused links when it resolved the name; one made
// since must not lead out of the folder either.
int HostFlags(std::uint32_t mode) {
  const bool read = (mode & DRVP_MODE_READ) != 0;
  const bool write = (mode & DRVP_MODE_WRITE) != 0;
  // The host's access modes are alternatives, not bits to combine, so one is picked. The last arm
  // can only mean reading, because ValidMode has turned away a mode with neither bit.
  int flags = (read && write) ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  if ((mode & DRVP_MODE_CREATE) != 0) flags |= O_CREAT;
  if ((mode & DRVP_MODE_TRUNCATE) != 0) flags |= O_TRUNC;
  if ((mode & DRVP_MODE_APPEND) != 0) flags |= O_APPEND;
  return flags | O_CLOEXEC | O_NOFOLLOW;
}

// A position the guest's 32-bit long holds, or DRVP_ERR_RANGE.
DriveOutcome Position(off_t position) {
  // Compared as off_t, before narrowing, so a large host offset cannot wrap into range: 0x7FFFFFFF
  // passes, 0x80000000 does not.
  if (position < 0 || position > static_cast<off_t>(DRVP_POSITION_MAX)) return {DRVP_ERR_RANGE, 0};
  return {DRVP_OK, static_cast<std::uint32_t>(position)};
}

}  // namespace

// Only a reference is kept, so the drive must outlive this object.
DriveFiles::DriveFiles(const Drive& drive) : drive_(drive) {}

DriveFiles::~DriveFiles() {
  for (OpenFile& file : files_) {
    if (file.handle != 0) ::close(file.fd);
  }
}

std::uint32_t DriveFiles::Locate(std::string_view name, std::string& hostPath) const {
  // hostPath is set only on DRVP_OK. Resolve gives nothing both for an absent file and for a
  // refused name, so a second call with forCreate tells the two apart.
  if (const std::optional<std::string> found = drive_.Resolve(name, /*forCreate=*/false)) {
    hostPath = *found;
    return DRVP_OK;
  }
  // A name the drive would let us create is merely missing; one it would
  // not is no name at all.
  return drive_.Resolve(name, /*forCreate=*/true) ? DRVP_ERR_NOT_FOUND : DRVP_ERR_NAME;
}

DriveFiles::OpenFile* DriveFiles::Find(std::uint32_t handle) {
  // Free slots carry handle 0, so without this test the loop would return one of them as an open
  // file.
  if (handle == 0) return nullptr;
  for (OpenFile& file : files_) {
    if (file.handle == handle) return &file;
  }
  return nullptr;
}

// This only looks: the slot stays free until Open fills it.
DriveFiles::OpenFile* DriveFiles::FreeSlot() {
  for (OpenFile& file : files_) {
    if (file.handle == 0) return &file;
  }
  return nullptr;
}

// The first handle is 1. After 0xFFFFFFFF the counter wraps to 0, which is skipped because it
// marks a free slot, and handles still open are passed over.
std::uint32_t DriveFiles::NextHandle() {
  do {
    ++lastHandle_;
  } while (lastHandle_ == 0 || Find(lastHandle_) != nullptr);
  return lastHandle_;
}

DriveOutcome DriveFiles::Open(std::string_view name, std::uint32_t mode) {
  if (!ValidMode(mode)) return {DRVP_ERR_MODE, 0};
  // A free slot first: a file must not be made for a guest that gets no handle.
  OpenFile* slot = FreeSlot();
  if (slot == nullptr) return {DRVP_ERR_TOO_MANY, 0};

  const bool create = (mode & DRVP_MODE_CREATE) != 0;
  std::string hostPath;
  if (create) {
    const std::optional<std::string> resolved = drive_.Resolve(name, /*forCreate=*/true);
    if (!resolved) return {DRVP_ERR_NAME, 0};
    hostPath = *resolved;
  } else if (const std::uint32_t error = Locate(name, hostPath); error != DRVP_OK) {
    return {error, 0};
  }
  // With CREATE, Resolve can return an existing folder of that name, so both paths need this
  // check.
  const EntryKind kind = KindOf(hostPath);
  if (kind == EntryKind::kOther) return {DRVP_ERR_NOT_FILE, 0};

  const int flags = HostFlags(mode);
  int fd = -1;
  // Making a file or emptying one changes the folder: a write point of its own.
  if (kind == EntryKind::kMissing || (mode & DRVP_MODE_TRUNCATE) != 0) {
    // The callback ignores its count, as this point has no bytes. fd stays -1 unless the open
    // succeeds.
    drive_.WritePoint(WriteKind::kCreate, hostPath, 0,
                      [&](std::size_t) { fd = ::open(hostPath.c_str(), flags, kNewFileMode); });
  } else {
    // CREATE without TRUNCATE on an existing file also comes here: nothing is made, so no write
    // point is passed.
    fd = ::open(hostPath.c_str(), flags, kNewFileMode);
  }
  if (fd < 0) return {DRVP_ERR_IO, 0};
  *slot = OpenFile{NextHandle(), fd, hostPath, (mode & DRVP_MODE_READ) != 0, (mode & DRVP_MODE_WRITE) != 0};
  return {DRVP_OK, slot->handle};
}

std::uint32_t DriveFiles::Close(std::uint32_t handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return DRVP_ERR_HANDLE;
  // The slot is freed even when close reports an error, so the handle is finished either way and
  // the descriptor is not closed twice.
  const int result = ::close(file->fd);
  *file = OpenFile{};
  return result == 0 ? DRVP_OK : DRVP_ERR_IO;
}

DriveOutcome DriveFiles::Read(std::uint32_t handle, std::span<std::uint8_t> into) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return {DRVP_ERR_HANDLE, 0};
  if (!file->canRead) return {DRVP_ERR_ACCESS, 0};
  std::size_t got = 0;
  // A host read may return less than asked, so this repeats until the buffer is full or the file
  // ends. With 30 bytes left and a 100-byte buffer, it gets 30, then 0, and returns DRVP_OK with
  // 30.
  while (got < into.size()) {
    const ssize_t n = ::read(file->fd, into.data() + got, into.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {DRVP_ERR_IO, static_cast<std::uint32_t>(got)};
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return {DRVP_OK, static_cast<std::uint32_t>(got)};
}

DriveOutcome DriveFiles::Write(std::uint32_t handle, std::span<const std::uint8_t> from) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return {DRVP_ERR_HANDLE, 0};
  if (!file->canWrite) return {DRVP_ERR_ACCESS, 0};
  if (from.empty()) return {DRVP_OK, 0};
  // Where the bytes end must still be a position the guest can name.
  struct stat info{};
  const off_t at = ::lseek(file->fd, 0, SEEK_CUR);
  if (at < 0 || ::fstat(file->fd, &info) != 0) return {DRVP_ERR_IO, 0};
  // In append mode the host writes at the end whatever the current offset, so the size is the
  // start.
  const off_t start = (::fcntl(file->fd, F_GETFL) & O_APPEND) != 0 ? info.st_size : at;
  // From 0x7FFFFFF0, 15 bytes are accepted and 16 are refused whole, before a write point is
  // passed.
  if (Position(start + static_cast<off_t>(from.size())).error != DRVP_OK) return {DRVP_ERR_RANGE, 0};

  std::size_t done = 0;
  bool failed = false;
  drive_.WritePoint(WriteKind::kWrite, file->hostPath, from.size(), [&](std::size_t landing) {
    while (done < landing) {
      const ssize_t n = ::write(file->fd, from.data() + done, landing - done);
      if (n < 0 && errno == EINTR) continue;
      // A zero return counts as failure too, or the loop could spin without progress.
      if (n <= 0) {
        failed = true;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  });
  return {failed ? DRVP_ERR_IO : DRVP_OK, static_cast<std::uint32_t>(done)};
}

DriveOutcome DriveFiles::Seek(std::uint32_t handle, std::int32_t offset, std::uint32_t origin) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return {DRVP_ERR_HANDLE, 0};
  off_t base = 0;
  switch (origin) {
    case DRVP_SEEK_SET:
      base = 0;
      break;
    case DRVP_SEEK_CUR:
      base = ::lseek(file->fd, 0, SEEK_CUR);
      break;
    case DRVP_SEEK_END: {
      struct stat info{};
      // A failed fstat becomes -1, so it meets the same test below as a failed lseek.
      base = ::fstat(file->fd, &info) == 0 ? info.st_size : -1;
      break;
    }
    default:
      return {DRVP_ERR_ORIGIN, 0};
  }
  if (base < 0) return {DRVP_ERR_IO, 0};
  // Checked before moving: a refused seek leaves the position where it was.
  const DriveOutcome target = Position(base + offset);
  if (target.error != DRVP_OK) return target;
  if (::lseek(file->fd, static_cast<off_t>(target.value), SEEK_SET) < 0) return {DRVP_ERR_IO, 0};
  return target;
}

DriveOutcome DriveFiles::Tell(std::uint32_t handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return {DRVP_ERR_HANDLE, 0};
  const off_t at = ::lseek(file->fd, 0, SEEK_CUR);
  return at < 0 ? DriveOutcome{DRVP_ERR_IO, 0} : Position(at);
}

DriveOutcome DriveFiles::Size(std::uint32_t handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return {DRVP_ERR_HANDLE, 0};
  struct stat info{};
  if (::fstat(file->fd, &info) != 0) return {DRVP_ERR_IO, 0};
  return Position(info.st_size);
}

// Write keeps no buffer, so only the handle needs checking.
std::uint32_t DriveFiles::Flush(std::uint32_t handle) { return Find(handle) ? DRVP_OK : DRVP_ERR_HANDLE; }

std::uint32_t DriveFiles::Remove(std::string_view name) {
  std::string hostPath;
  if (const std::uint32_t error = Locate(name, hostPath); error != DRVP_OK) return error;
  if (KindOf(hostPath) != EntryKind::kFile) return DRVP_ERR_NOT_FILE;
  int result = -1;
  drive_.WritePoint(WriteKind::kRemove, hostPath, 0, [&](std::size_t) { result = ::unlink(hostPath.c_str()); });
  return result == 0 ? DRVP_OK : DRVP_ERR_IO;
}

std::uint32_t DriveFiles::Rename(std::string_view from, std::string_view to) {
  std::string source;
  if (const std::uint32_t error = Locate(from, source); error != DRVP_OK) return error;
  if (KindOf(source) != EntryKind::kFile) return DRVP_ERR_NOT_FILE;
  const std::optional<std::string> target = drive_.Resolve(to, /*forCreate=*/true);
  if (!target) return DRVP_ERR_NAME;
  // FAT never replaces a file by renaming onto it; a new name that differs
  // only in case resolves to the file itself and is allowed.
  if (*target != source && KindOf(*target) != EntryKind::kMissing) return DRVP_ERR_EXISTS;
  int result = -1;
  // A rename touches two entries, so both paths go into the one name the write point takes.
  drive_.WritePoint(WriteKind::kRename, source + " -> " + *target, 0,
                    [&](std::size_t) { result = ::rename(source.c_str(), target->c_str()); });
  return result == 0 ? DRVP_OK : DRVP_ERR_IO;
}

DriveOutcome DriveFiles::Stat(std::string_view name) {
  std::string hostPath;
  if (const std::uint32_t error = Locate(name, hostPath); error != DRVP_OK) return {error, 0};
  struct stat info{};
  // Works from the path, so it needs neither a handle nor a free slot.
  if (::lstat(hostPath.c_str(), &info) != 0) return {DRVP_ERR_IO, 0};
  if (!S_ISREG(info.st_mode)) return {DRVP_ERR_NOT_FILE, 0};
  return Position(info.st_size);
}

}  // namespace board
