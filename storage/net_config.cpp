#include "storage/net_config.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/files.h"
#include "storage/file_replace.h"

namespace {

constexpr int kPathSize = 32;

void BuildPath(char (&path)[kPathSize]) { std::snprintf(path, sizeof path, "C:\\%s", kNetConfigName); }

// The bytes of an existing file beyond what the in-memory image can hold.
struct Tail {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
};

// A config.dat longer than the image belongs to a firmware that knows more of
// it than the loader does, so an edit keeps those bytes instead of cutting the
// file at the image's end. Returns false when they exist but cannot be held.
bool ReadTailBeyondImage(const char* path, Tail* tail) {
  rtl::File* file = rtl::fopen(path, "rb");
  if (file == nullptr) return true;
  rtl::fseek(file, 0, rtl::kSeekEnd);
  const long size = rtl::ftell(file);
  bool ok = true;
  if (size > static_cast<long>(NetConfig::imageCapacity)) {
    tail->size = static_cast<std::size_t>(size) - NetConfig::imageCapacity;
    tail->bytes.reset(new (std::nothrow) unsigned char[tail->size]);
    ok = tail->bytes != nullptr && rtl::fseek(file, NetConfig::imageCapacity, rtl::kSeekSet) == 0 &&
         rtl::fread(tail->bytes.get(), 1, tail->size, file) == tail->size;
  }
  rtl::fclose(file);
  return ok;
}

}  // namespace

std::uint32_t GetNetAddress(const unsigned char* image, unsigned offset) {
  const unsigned char* at = image + offset;
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void SetNetAddress(unsigned char* image, unsigned offset, std::uint32_t address) {
  for (unsigned i = 0; i < 4; ++i) image[offset + i] = static_cast<unsigned char>(address >> (8 * i));
}

unsigned ReadNetConfig(unsigned char* image, unsigned capacity) {
  char path[kPathSize];
  BuildPath(path);
  rtl::File* file = rtl::fopen(path, "rb");
  if (file == nullptr) {
    std::memset(image, 0, capacity);
    return capacity;
  }
  const std::size_t count = rtl::fread(image, 1, capacity, file);
  std::memset(image + count, 0, capacity - count);
  rtl::fclose(file);
  return static_cast<unsigned>(count);
}

int WriteNetConfig(const unsigned char* image, int length) {
  if (length < 0) return 0;  // a negative count would read far beyond the image
  char path[kPathSize];
  BuildPath(path);
  // Only a full image can have been cut from a longer file.
  Tail tail;
  if (static_cast<unsigned>(length) == NetConfig::imageCapacity && !ReadTailBeyondImage(path, &tail)) {
    return 0;  // the file stays as it was rather than lose its end
  }
  // Written whole under another name first: a power cut leaves the old bytes or the new ones.
  rtl::File* file = BeginReplace(kNetConfigFile, "w+b");
  if (file == nullptr) return 0;
  bool ok = rtl::fwrite(image, 1, static_cast<std::size_t>(length), file) == static_cast<std::size_t>(length);
  if (ok && tail.size != 0) ok = rtl::fwrite(tail.bytes.get(), 1, tail.size, file) == tail.size;
  return FinishReplace(kNetConfigFile, file, ok);
}
