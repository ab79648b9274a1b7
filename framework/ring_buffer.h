// A byte ring buffer: transmit and receive buffers of a serial port and the
// keyboard input that arrives from the host PC. It does not lock; every user
// serialises access itself (interrupts disabled, or a mutex held).
#pragma once

#include <cstdint>

class CRingBuffer {
 public:
  // Storage for `capacity` bytes; when the heap has none, the buffer behaves as
  // one of capacity 0 (stores nothing) until a later Allocate succeeds.
  explicit CRingBuffer(int capacity);
  ~CRingBuffer();

  CRingBuffer(const CRingBuffer&) = delete;
  CRingBuffer& operator=(const CRingBuffer&) = delete;

  // New, empty storage for `capacity` bytes: 1 on success; 0 when the heap has
  // none (or capacity is negative), the buffer then unchanged.
  int Allocate(int capacity);

  // Stores min(len, free space) bytes of src in order; returns that number.
  int Put(const void* src, int len);
  // Moves min(len, Count()) bytes, oldest first, to dst; returns that number.
  // A buffer emptied by this starts over at slot 0.
  int Get(void* dst, int len);

  [[nodiscard]] int Count() const;  // stored bytes
  [[nodiscard]] int Size() const { return size; }  // slots: capacity + 1
  [[nodiscard]] int WriteIndex() const { return writeIndex; }
  [[nodiscard]] int ReadIndex() const { return readIndex; }

 private:
  // One slot always stays free, so that full and empty differ:
  // empty when readIndex == writeIndex, full when writeIndex + 1 == readIndex (mod size).
  std::int32_t size = 1;  // capacity 0 until storage exists
  std::uint8_t* data = nullptr;
  std::int32_t writeIndex = 0;  // slot of the next stored byte
  std::int32_t readIndex = 0;   // slot of the oldest stored byte
};
