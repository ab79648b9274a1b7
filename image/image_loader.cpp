#include "image/image_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/load_window.h"
#include "platform/console.h"
#include "platform/files.h"

namespace {

constexpr std::uint32_t kReadChunk = 1024;        // bytes per read, through a buffer on the stack
constexpr std::uint8_t kProbeFirst = 0xA5;        // written to the first byte of the image
constexpr std::uint8_t kProbeLast = 0x5A;         // written to the byte just past the image
constexpr int kReadErrorNumber = 32;              // printed when the stream's error flag is set
constexpr int kEndOfFileNumber = 0;               // printed when the stream just ended

// The image needs RAM at both of its ends. Both bytes are written before
// either is read, so a second byte that aliases the first (address wrap on a
// smaller memory) also fails. A single byte that does not read back fails the
// probe; a zero-length image puts both probes on one byte, where only the
// later write can read back.
bool ProbeMemory(PhysAddr first, PhysAddr pastEnd) {
  const std::uint8_t savedFirst = ReadPhysicalByte(first);
  const std::uint8_t savedPastEnd = ReadPhysicalByte(pastEnd);
  WritePhysicalByte(first, kProbeFirst);
  WritePhysicalByte(pastEnd, kProbeLast);
  const bool firstOk = first == pastEnd || ReadPhysicalByte(first) == kProbeFirst;
  const bool pastEndOk = ReadPhysicalByte(pastEnd) == kProbeLast;
  // Put back in reverse order so the first byte keeps its own value when both coincide.
  WritePhysicalByte(pastEnd, savedPastEnd);
  WritePhysicalByte(first, savedFirst);
  return firstOk && pastEndOk;
}

// Board memory that is not RAM takes the bytes as the bus does: they are lost.
void CopyToPhysical(PhysAddr dest, const std::uint8_t* bytes, std::uint32_t count) {
  if (std::uint8_t* host = PhysicalToHost(dest, count)) {
    std::memcpy(host, bytes, count);
    return;
  }
  for (std::uint32_t i = 0; i < count; ++i) WritePhysicalByte(dest + i, bytes[i]);
}

}  // namespace

int LoadImageFile(PhysAddr dest, const char* path, int* length) {
  rtl::File* file = rtl::fopen(path, "rb");
  if (file == nullptr) {
    rtl::printf("open file %s error\n", path);
    return 0;
  }
  rtl::fseek(file, 0, rtl::kSeekEnd);
  const long fileLength = rtl::ftell(file);
  // Nothing may land past the window: the platform's heap begins there.
  const std::uint32_t room = LoadWindowRoom(dest);
  if (fileLength < 0 || static_cast<unsigned long>(fileLength) > room) {
    rtl::printf("Image %s does not fit the load window: %ld bytes, room for %u\n", path,
                fileLength, room);
    rtl::fclose(file);
    return 0;
  }
  const std::uint32_t imageLength = static_cast<std::uint32_t>(fileLength);
  if (!ProbeMemory(dest, dest + imageLength)) {
    rtl::printf("Exiting: Not enough RAM at %08X\n", dest);  // 8 hex digits, as the runtime prints an address
    rtl::fclose(file);
    return 0;
  }

  rtl::fseek(file, 0, rtl::kSeekSet);
  std::uint8_t chunk[kReadChunk];
  std::uint32_t total = 0;
  PhysAddr at = dest;
  for (;;) {
    const std::size_t count = rtl::fread(chunk, 1, kReadChunk, file);
    if (count == 0) {
      rtl::printf("file read error on %s, no= %d\n", path,
                  rtl::ferror(file) ? kReadErrorNumber : kEndOfFileNumber);
      break;
    }
    // A file that grew since its length was taken still stops at that length.
    const std::uint32_t fits = std::min<std::uint32_t>(static_cast<std::uint32_t>(count),
                                                       imageLength - std::min(total, imageLength));
    CopyToPhysical(at, chunk, fits);
    at += kReadChunk;
    total += static_cast<std::uint32_t>(count);
    if (count != kReadChunk) break;
  }
  rtl::fclose(file);
  if (length != nullptr) *length = static_cast<int>(imageLength);
  return total == imageLength ? 1 : 0;
}
