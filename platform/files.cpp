// The runtime library's buffered files on drive C:. Host files are opened in
// binary; the DOS text-mode translation (LF written as CR LF, CR LF read as LF)
// is done here.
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
  std::FILE* host = std::fopen(hostPath->c_str(), parsed->hostMode);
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
  return ::unlink(hostPath->c_str()) == 0 ? 0 : -1;
}

int rename(const char* from, const char* to) {
  const std::optional<std::string> source = ResolveOnDrive(from, false);
  const std::optional<std::string> target = ResolveOnDrive(to, true);
  if (!source || !target || !IsRegularFile(*source)) return -1;
  // The file system refuses to replace an existing file; the loader removes
  // the old one first. A name that only changes case names the same file.
  if (*target != *source && ::access(target->c_str(), F_OK) == 0) return -1;
  return ::rename(source->c_str(), target->c_str()) == 0 ? 0 : -1;
}

}  // namespace rtl
