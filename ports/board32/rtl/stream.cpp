// The stream buffer of stream.h: read-ahead, write-behind and text mode.
#include "ports/board32/rtl/stream.h"

#include "ports/board32/rtl/hooks.h"

namespace rtl {

namespace {

constinit File table[kStreamCount];

// Reads the next buffer's worth; false at the end (sticky) or on an error.
bool Refill(File* file) {
  if (file->atEnd || file->failed) return false;
  std::uint32_t got = 0;
  const std::uint32_t error = drive_read(file->handle, file->buffer, kStreamBufferSize, &got);
  file->filled = got;
  file->next = 0;
  if (error != DRVP_OK) file->failed = true;
  if (got == 0 && error == DRVP_OK) file->atEnd = true;
  return got > 0;
}

int ReadByte(File* file) {
  if (file->next == file->filled && !Refill(file)) return kEndOfFile;
  return static_cast<unsigned char>(file->buffer[file->next++]);
}

bool PutByte(File* file, char byte) {
  if (file->filled == kStreamBufferSize && !stream::Flush(file)) return false;
  file->buffer[file->filled++] = byte;
  return true;
}

}  // namespace

FilesLock::FilesLock() { rtl_lock_files(); }
FilesLock::~FilesLock() { rtl_unlock_files(); }

namespace stream {

File* Slots() { return table; }

bool IsOpen(const File* file) {
  for (const File& slot : table) {
    if (&slot == file) return slot.open;
  }
  return false;
}

bool Flush(File* file) {
  // Nothing waiting is nothing to fail: an error met while reading stays in
  // the error flag and does not make a later seek or close fail.
  if (file->direction != File::Direction::kWriting || file->filled == 0) return true;
  const auto waiting = static_cast<std::uint32_t>(file->filled);
  std::uint32_t written = 0;
  const std::uint32_t error = drive_write(file->handle, file->buffer, waiting, &written);
  file->filled = 0;
  if (error != DRVP_OK || written != waiting) file->failed = true;
  return !file->failed;
}

bool DropReadAhead(File* file) {
  if (file->direction != File::Direction::kReading) return true;
  const auto ahead = static_cast<std::int32_t>(file->filled - file->next);
  file->filled = 0;
  file->next = 0;
  file->direction = File::Direction::kNone;
  if (ahead == 0) return true;
  std::uint32_t position = 0;
  return drive_seek(file->handle, -ahead, DRVP_SEEK_CUR, &position) == DRVP_OK;
}

bool BeginReading(File* file) {
  if (file->direction == File::Direction::kWriting && !Flush(file)) return false;
  if (file->direction != File::Direction::kReading) {
    file->direction = File::Direction::kReading;
    file->filled = 0;
    file->next = 0;
  }
  return true;
}

bool BeginWriting(File* file) {
  if (file->direction == File::Direction::kReading && !DropReadAhead(file)) {
    file->failed = true;
    return false;
  }
  file->direction = File::Direction::kWriting;
  return true;
}

int ReadChar(File* file) {
  const int c = ReadByte(file);
  if (c != '\r' || !file->text) return c;
  const int following = ReadByte(file);
  if (following == '\n') return '\n';
  if (following != kEndOfFile) --file->next;  // it came from the buffer: give it back
  return '\r';
}

bool WriteBytes(File* file, const char* bytes, std::size_t length) {
  // A binary write of a buffer's worth or more goes to the drive in one
  // piece, after what already waits: one write on the drive, as one flush
  // is, rather than a buffer's worth at a time (a file saved whole reaches
  // the drive as it does from the loader on the host).
  if (!file->text && length >= kStreamBufferSize) {
    if (!Flush(file)) return false;
    const auto whole = static_cast<std::uint32_t>(length);
    std::uint32_t written = 0;
    if (drive_write(file->handle, bytes, whole, &written) != DRVP_OK || written != whole) {
      file->failed = true;
      return false;
    }
    return true;
  }
  for (std::size_t i = 0; i < length; ++i) {
    if (file->text && bytes[i] == '\n' && !PutByte(file, '\r')) return false;
    if (!PutByte(file, bytes[i])) return false;
  }
  return true;
}

}  // namespace stream

}  // namespace rtl
