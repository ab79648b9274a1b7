// The runtime library's buffered files on drive C:. Host files are opened in
// binary; the DOS text-mode translation (LF written as CR LF, CR LF read as LF)
// is done here. A writable stream keeps its buffer in front of the drive, and
// its bytes pass the drive's write points only where they leave that buffer
// for the folder, as they would reach the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "board/board.h"
#include "platform/board_link.h"
#include "platform/files.h"

namespace rtl {

struct File {
  enum class LastOp { kNone, kRead, kWrite };
  std::FILE* host = nullptr;
  bool text = true;
  bool canRead = false;
  bool canWrite = false;
  LastOp lastOp = LastOp::kNone;
};

}  // namespace rtl

namespace {

using rtl::File;

constexpr int kEof = -1;

struct OpenMode {
  const char* hostMode;  // always binary on the host
  bool create;           // the file may be made
  bool canRead;
  bool canWrite;
};

// Parses "r", "w", "a", each with optional "+" and "b" or "t", in either order.
std::optional<OpenMode> ParseMode(const char* mode) {
  if (mode == nullptr) return std::nullopt;
  const char kind = mode[0];
  bool plus = false;
  bool binary = false;
  bool textGiven = false;
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    if (*c == '+' && !plus) {
      plus = true;
    } else if (*c == 'b' && !binary && !textGiven) {
      binary = true;
    } else if (*c == 't' && !binary && !textGiven) {
      textGiven = true;
    } else {
      return std::nullopt;
    }
  }
  // Mode table: host mode, may create, readable, writable.
  switch (kind) {
    case 'r':
      return OpenMode{plus ? "r+b" : "rb", false, true, plus};
    case 'w':
      return OpenMode{plus ? "w+b" : "wb", true, plus, true};
    case 'a':
      return OpenMode{plus ? "a+b" : "ab", true, plus, true};
    default:
      return std::nullopt;
  }
}

bool IsBinary(const char* mode) { return std::strchr(mode, 'b') != nullptr; }

std::optional<std::string> ResolveOnDrive(const char* path, bool forCreate) {
  board::Board* current = platform_internal::CurrentBoard();
  if (current == nullptr || path == nullptr) return std::nullopt;
  return current->DriveC().Resolve(path, forCreate);
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat info{};
  return ::stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The C library wants a positioning call between reading and writing.
void SwitchTo(File* file, File::LastOp op) {
  if (file->lastOp != File::LastOp::kNone && file->lastOp != op) std::fseek(file->host, 0, SEEK_CUR);
  file->lastOp = op;
}

// One character as the program sees it; kEof at the end or on error.
int ReadChar(File* file) {
  const int c = std::fgetc(file->host);
  if (c != '\r' || !file->text) return c == EOF ? kEof : c;
  const int next = std::fgetc(file->host);
  if (next == '\n') return '\n';
  if (next != EOF) std::ungetc(next, file->host);
  return '\r';
}

// Writes bytes as the program gave them; false on a host error.
bool WriteBytes(File* file, const char* data, std::size_t length) {
  if (!file->text) return std::fwrite(data, 1, length, file->host) == length;
  for (std::size_t index = 0; index < length; ++index) {
    if (data[index] == '\n' && std::fputc('\r', file->host) == EOF) return false;
    if (std::fputc(data[index], file->host) == EOF) return false;
  }
  return true;
}

// The host side of a writable stream: the buffer of the C library is kept,
// and what it hands down lands through the drive.
struct DriveStream {
  const board::Drive* drive;
  std::string hostPath;
  int fd;
};

ssize_t StreamRead(void* cookie, char* buffer, std::size_t size) {
  return ::read(static_cast<DriveStream*>(cookie)->fd, buffer, size);
}

ssize_t StreamWrite(void* cookie, const char* buffer, std::size_t size) {
  auto* stream = static_cast<DriveStream*>(cookie);
  bool ok = true;
  stream->drive->WritePoint(board::WriteKind::kWrite, stream->hostPath, size, [&](std::size_t landing) {
    for (std::size_t done = 0; done < landing;) {
      const ssize_t wrote = ::write(stream->fd, buffer + done, landing - done);
      if (wrote <= 0) {
        ok = false;
        return;
      }
      done += static_cast<std::size_t>(wrote);
    }
  });
  return ok ? static_cast<ssize_t>(size) : -1;
}

int StreamSeek(void* cookie, off64_t* position, int whence) {
  const off_t moved = ::lseek(static_cast<DriveStream*>(cookie)->fd, *position, whence);
  if (moved < 0) return -1;
  *position = moved;
  return 0;
}

int StreamClose(void* cookie) {
  auto* stream = static_cast<DriveStream*>(cookie);
  const int result = ::close(stream->fd);
  delete stream;
  return result == 0 ? 0 : -1;
}

// Host open flags for the modes of ParseMode.
int HostFlags(const OpenMode& mode) {
  const char kind = mode.hostMode[0];
  const int access = mode.canRead ? O_RDWR : O_WRONLY;
  if (kind == 'w') return access | O_CREAT | O_TRUNC;
  if (kind == 'a') return access | O_CREAT | O_APPEND;
  return access;  // "r+"
}

// A writable stream on the host file; making or emptying the file is a write
// point of its own.
std::FILE* OpenWritable(const board::Drive& drive, const std::string& hostPath, const OpenMode& mode) {
  const int flags = HostFlags(mode) | O_CLOEXEC;
  constexpr mode_t kNewFileMode = 0644;
  const bool changes = (flags & O_TRUNC) != 0 || ((flags & O_CREAT) != 0 && ::access(hostPath.c_str(), F_OK) != 0);
  int fd = -1;
  if (changes) {
    drive.WritePoint(board::WriteKind::kCreate, hostPath, 0,
                     [&](std::size_t) { fd = ::open(hostPath.c_str(), flags, kNewFileMode); });
  } else {
    fd = ::open(hostPath.c_str(), flags, kNewFileMode);
  }
  if (fd < 0) return nullptr;
  auto* stream = new DriveStream{&drive, hostPath, fd};
  const cookie_io_functions_t functions{StreamRead, StreamWrite, StreamSeek, StreamClose};
  std::FILE* host = ::fopencookie(stream, mode.hostMode, functions);
  if (host == nullptr) {
    ::close(fd);
    delete stream;
  }
  return host;
}

bool Readable(File* file) { return file != nullptr && file->canRead; }
bool Writable(File* file) { return file != nullptr && file->canWrite; }

}  // namespace

namespace rtl {

File* fopen(const char* path, const char* mode) {
  const std::optional<OpenMode> parsed = ParseMode(mode);
  if (!parsed) return nullptr;
  const std::optional<std::string> hostPath = ResolveOnDrive(path, parsed->create);
  if (!hostPath) return nullptr;
  // An existing name must be a file: folders are not opened as streams.
  if (!IsRegularFile(*hostPath) && !(parsed->create && ::access(hostPath->c_str(), F_OK) != 0)) return nullptr;
  std::FILE* host = parsed->canWrite
                        ? OpenWritable(platform_internal::CurrentBoard()->DriveC(), *hostPath, *parsed)
                        : std::fopen(hostPath->c_str(), parsed->hostMode);
  if (host == nullptr) return nullptr;
  auto* file = new File;
  file->host = host;
  file->text = !IsBinary(mode);
  file->canRead = parsed->canRead;
  file->canWrite = parsed->canWrite;
  return file;
}

int fclose(File* file) {
  if (file == nullptr) return kEof;
  const int result = std::fclose(file->host);
  delete file;
  return result == 0 ? 0 : kEof;
}

char* fgets(char* buffer, int size, File* file) {
  if (buffer == nullptr || size <= 0 || !Readable(file)) return nullptr;
  SwitchTo(file, File::LastOp::kRead);
  int length = 0;
  while (length < size - 1) {
    const int c = ReadChar(file);
    if (c == kEof) break;
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (length == 0) return nullptr;
  buffer[length] = '\0';
  return buffer;
}

int fputs(const char* text, File* file) {
  if (text == nullptr || !Writable(file)) return kEof;
  SwitchTo(file, File::LastOp::kWrite);
  return WriteBytes(file, text, std::strlen(text)) ? 0 : kEof;
}

int fprintf(File* file, const char* format, ...) {
  if (format == nullptr || !Writable(file)) return -1;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  if (length < 0) return -1;
  SwitchTo(file, File::LastOp::kWrite);
  return WriteBytes(file, text.data(), static_cast<std::size_t>(length)) ? length : -1;
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, File* file) {
  if (buffer == nullptr || size == 0 || count == 0 || !Readable(file)) return 0;
  SwitchTo(file, File::LastOp::kRead);
  if (!file->text) return std::fread(buffer, size, count, file->host);
  auto* bytes = static_cast<unsigned char*>(buffer);
  const std::size_t wanted = size * count;
  std::size_t got = 0;
  while (got < wanted) {
    const int c = ReadChar(file);
    if (c == kEof) break;
    bytes[got++] = static_cast<unsigned char>(c);
  }
  return got / size;
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, File* file) {
  if (buffer == nullptr || size == 0 || count == 0 || !Writable(file)) return 0;
  SwitchTo(file, File::LastOp::kWrite);
  if (!file->text) return std::fwrite(buffer, size, count, file->host);
  return WriteBytes(file, static_cast<const char*>(buffer), size * count) ? count : 0;
}

int fseek(File* file, long offset, int origin) {
  if (file == nullptr) return -1;
  // Origins, mirrored: ours are the C library's.
  int whence = SEEK_SET;
  switch (origin) {
    case kSeekSet: whence = SEEK_SET; break;
    case kSeekCur: whence = SEEK_CUR; break;
    case kSeekEnd: whence = SEEK_END; break;
    default: return -1;
  }
  file->lastOp = File::LastOp::kNone;  // a seek is the positioning call a direction change needs
  return std::fseek(file->host, offset, whence) == 0 ? 0 : -1;
}

long ftell(File* file) { return file ? std::ftell(file->host) : -1L; }

int ferror(File* file) { return file ? std::ferror(file->host) : 0; }

int feof(File* file) { return file ? std::feof(file->host) : 0; }

int remove(const char* path) {
  const std::optional<std::string> hostPath = ResolveOnDrive(path, false);
  if (!hostPath || !IsRegularFile(*hostPath)) return -1;
  int result = -1;
  platform_internal::CurrentBoard()->DriveC().WritePoint(
      board::WriteKind::kRemove, *hostPath, 0, [&](std::size_t) { result = ::unlink(hostPath->c_str()); });
  return result == 0 ? 0 : -1;
}

int rename(const char* from, const char* to) {
  const std::optional<std::string> source = ResolveOnDrive(from, false);
  const std::optional<std::string> target = ResolveOnDrive(to, true);
  if (!source || !target || !IsRegularFile(*source)) return -1;
  // The file system refuses to replace an existing file; the loader removes
  // the old one first. A name that only changes case names the same file.
  if (*target != *source && ::access(target->c_str(), F_OK) == 0) return -1;
  int result = -1;
  platform_internal::CurrentBoard()->DriveC().WritePoint(
      board::WriteKind::kRename, *source + " -> " + *target, 0,
      [&](std::size_t) { result = ::rename(source->c_str(), target->c_str()); });
  return result == 0 ? 0 : -1;
}

}  // namespace rtl
