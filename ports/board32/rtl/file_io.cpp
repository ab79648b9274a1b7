// Reading and writing streams: the data side of platform/files.h, with the
// native layer's results (fgets gives null when it read nothing; fread gives
// whole items; a stream opened for one direction refuses the other without
// setting its error flag).
#include "ports/board32/rtl/format.h"
#include "ports/board32/rtl/stream.h"

namespace {

using rtl::File;

constexpr int kFailed = -1;

bool Readable(const File* file) { return rtl::stream::IsOpen(file) && file->canRead; }
bool Writable(const File* file) { return rtl::stream::IsOpen(file) && file->canWrite; }

// fprintf's sink: the formatted text goes through text mode as it comes.
struct FormattedWrite {
  File* file;
  bool ok;
};

void ToStream(void* context, const char* bytes, std::size_t length) {
  auto* write = static_cast<FormattedWrite*>(context);
  if (write->ok) write->ok = rtl::stream::WriteBytes(write->file, bytes, length);
}

}  // namespace

namespace rtl {

char* fgets(char* buffer, int size, File* file) {
  if (buffer == nullptr || size <= 0) return nullptr;
  const FilesLock lock;
  if (!Readable(file) || !stream::BeginReading(file)) return nullptr;
  int length = 0;
  while (length < size - 1) {
    const int c = stream::ReadChar(file);
    if (c == kEndOfFile) break;
    buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (length == 0) return nullptr;
  buffer[length] = '\0';
  return buffer;
}

int fputs(const char* text, File* file) {
  if (text == nullptr) return kEndOfFile;
  const FilesLock lock;
  if (!Writable(file) || !stream::BeginWriting(file)) return kEndOfFile;
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return stream::WriteBytes(file, text, length) ? 0 : kEndOfFile;
}

int fprintf(File* file, const char* format, ...) {
  if (format == nullptr) return kFailed;
  const FilesLock lock;
  if (!Writable(file) || !stream::BeginWriting(file)) return kFailed;
  FormattedWrite write{file, true};
  va_list args;
  va_start(args, format);
  const int length = vformat(ToStream, &write, format, args);
  va_end(args);
  return write.ok ? length : kFailed;
}

std::size_t fread(void* buffer, std::size_t size, std::size_t count, File* file) {
  if (buffer == nullptr || size == 0 || count == 0) return 0;
  const FilesLock lock;
  if (!Readable(file) || !stream::BeginReading(file)) return 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  const std::size_t wanted = size * count;
  std::size_t got = 0;
  while (got < wanted) {
    const int c = stream::ReadChar(file);
    if (c == kEndOfFile) break;
    bytes[got++] = static_cast<unsigned char>(c);
  }
  return got / size;
}

std::size_t fwrite(const void* buffer, std::size_t size, std::size_t count, File* file) {
  if (buffer == nullptr || size == 0 || count == 0) return 0;
  const FilesLock lock;
  if (!Writable(file) || !stream::BeginWriting(file)) return 0;
  return stream::WriteBytes(file, static_cast<const char*>(buffer), size * count) ? count : 0;
}

}  // namespace rtl
