/*
 * Moves bytes through a circular array with separate write and read positions. Put advances
 * writeIndex and Get advances readIndex, resetting both once they meet; Count derives the fill
 * from their distance alone.
 */
#include "framework/ring_buffer.h"

#include <limits>

#include "framework/heap_storage.h"

CRingBuffer::CRingBuffer(int capacity) { Allocate(capacity); }

CRingBuffer::~CRingBuffer() { framework::FreeStorage(data); }

int CRingBuffer::Allocate(int capacity) {
  // The slot count capacity + 1 has to fit the 32-bit size field.
  if (capacity < 0 || capacity == std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  const std::int32_t slots = capacity + 1;
  auto* storage = static_cast<std::uint8_t*>(framework::AllocateStorage(static_cast<unsigned>(slots)));
  if (storage == nullptr) {
    return 0;
  }
  // The old storage goes only once the new one is in hand, so a failed call keeps the stored
  // bytes.
  framework::FreeStorage(data);
  data = storage;
  size = slots;
  writeIndex = 0;
  readIndex = 0;
  return 1;
}

int CRingBuffer::Put(const void* src, int len) {
  // Without storage size is 1, so the free space is 0 and data is never touched.
  const int freeSpace = size - Count() - 1;
  const int n = len < freeSpace ? len : freeSpace;
  const auto* bytes = static_cast<const std::uint8_t*>(src);
  for (int i = 0; i < n; ++i) {
    data[writeIndex] = bytes[i];
    writeIndex = (writeIndex + 1) % size;
  }
  // A negative len skips the loop and is reported as 0.
  return n > 0 ? n : 0;
}

int CRingBuffer::Get(void* dst, int len) {
  const int stored = Count();
  const int n = len < stored ? len : stored;
  auto* bytes = static_cast<std::uint8_t*>(dst);
  for (int i = 0; i < n; ++i) {
    bytes[i] = data[readIndex];
    readIndex = (readIndex + 1) % size;
  }
  if (readIndex == writeIndex) {
    readIndex = 0;
    writeIndex = 0;
  }
  return n > 0 ? n : 0;
}

int CRingBuffer::Count() const {
  const int difference = writeIndex - readIndex;
  // With size 8, writeIndex 2 and readIndex 6, the difference is -4, so 4 bytes are stored.
  return difference >= 0 ? difference : difference + size;
}
