// The runtime's file stream and its buffer, shared by the stream files
// (file_open.cpp, file_io.cpp); nothing outside the runtime sees inside.
//
// A stream is one slot of a fixed table (no heap), one per file the drive
// port may hold open. One buffer serves either direction: while reading it
// holds bytes read ahead from the drive, while writing the bytes not yet
// handed to it. Bytes reach the drive only when the buffer is full, at a
// seek, a change of direction or the close, so one WRITE of the drive port
// is one flush of the stream, as on the native layer, where the drive's
// write points fall where the C library's buffer empties.
//
// Text mode is translated here, between the program and the buffer: a LF
// written goes out as CR LF, and a CR LF read comes back as LF; a CR not
// followed by LF (also one at the very end) is kept. Positions (ftell,
// fseek) count the bytes on the drive, CRs included, as the native layer's
// do. End of file is sticky until a seek, as in the native layer's library.
//
// Every public stream function holds the files lock (hooks.h) throughout.
// The table is constant-initialised (all zero): the board kernel runs no
// constructors of its own before the loader starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/files.h"
#include "ports/board32/drive_client.h"

namespace rtl {

inline constexpr std::size_t kStreamCount = DRVP_MAX_OPEN;
inline constexpr std::size_t kStreamBufferSize = 4096;
inline constexpr int kEndOfFile = -1;

struct File {
  enum class Direction { kNone, kReading, kWriting };

  bool open = false;
  std::uint32_t handle = 0;
  bool text = false;
  bool canRead = false;
  bool canWrite = false;
  bool append = false;
  bool atEnd = false;  // what feof reports
  bool failed = false; // what ferror reports
  Direction direction = Direction::kNone;
  std::size_t filled = 0;  // reading: bytes in the buffer; writing: bytes waiting
  std::size_t next = 0;    // reading: the next byte to hand out
  char buffer[kStreamBufferSize]{};
};

namespace stream {

// The table, and whether a pointer is one of its open streams.
File* Slots();
bool IsOpen(const File* file);

// Hands waiting bytes to the drive; false (and the error flag set) when the
// drive took fewer.
bool Flush(File* file);
// Makes the stream ready to read or to write from its current position.
bool BeginReading(File* file);
bool BeginWriting(File* file);
// Forgets the bytes read ahead, leaving the drive's position at the next
// byte the program would have read.
bool DropReadAhead(File* file);

// One character as the program sees it (text mode translated), or
// kEndOfFile at the end or on an error.
int ReadChar(File* file);
// Bytes as the program gives them (text mode translated); false on an error.
bool WriteBytes(File* file, const char* bytes, std::size_t length);

}  // namespace stream

// Holds the files lock for a scope.
class FilesLock {
 public:
  FilesLock();
  ~FilesLock();
  FilesLock(const FilesLock&) = delete;
  FilesLock& operator=(const FilesLock&) = delete;
};

}  // namespace rtl
