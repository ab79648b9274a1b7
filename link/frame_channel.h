// Carries one packet per frame over an attached CPortStream: SendFrame encodes
// a whole frame and writes it, ReceiveFrame reads, unstuffs and checks one.
// Several threads may send at once (whole frames never interleave); one
// thread receives. Detach never waits for a transfer in progress: a transfer
// holds its own reference to the stream and stops at its next empty read or
// write once it sees the channel detached.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/mutex.h"
#include "link/frame_codec.h"
#include "link/port_stream.h"

class CFrameChannel {
 public:
  static constexpr int kStageBufferSize = 2048;  // one read of the port

  CFrameChannel() = default;
  ~CFrameChannel();  // detaches

  CFrameChannel(const CFrameChannel&) = delete;
  CFrameChannel& operator=(const CFrameChannel&) = delete;

  // Takes a reference to stream and reads and writes through it; called only
  // while no stream is attached. Returns 1.
  int Attach(CPortStream* stream);
  // Drops the attached stream's reference, if any.
  void Detach();

  // 1 when the whole frame was written; 0 when no stream is attached, the
  // stream was detached or died before the last byte was taken, or the
  // payload is longer than kMaxFramePayload (it is never cut).
  int SendFrame(const std::uint8_t* payload, int length);
  // Payload length of one good frame, stored in buffer with its sum byte after
  // it (not counted). 0 for a wrong sum, an empty payload, or when no stream
  // is attached or it went away while waiting for bytes.
  int ReceiveFrame(std::uint8_t* buffer, int capacity);

  [[nodiscard]] bool IsAttached() const { return stream.load() != nullptr; }

 private:
  // The attached stream with a reference taken for one transfer, or null.
  CPortStream* AcquireStream();
  // The next line byte (0..255) from stageBuffer, refilled from source when
  // empty; -1 once source died or the channel was detached. receiveLock held.
  int NextByte(CPortStream* source);

  CMutex sendLock;  // one frame is encoded and written at a time
  std::uint8_t sendBuffer[kFrameEncodeBufferSize] = {};
  int sendLength = 0;
  CMutex receiveLock;  // one frame is decoded at a time
  std::uint8_t stageBuffer[kStageBufferSize] = {};  // read, not yet decoded; kept across frames
  int stageCount = 0;
  int stagePos = 0;
  CMutex attachLock;  // guards taking a reference to stream
  // Cleared by Detach while transfers read it between stream calls. An atomic
  // pointer, as the kernel's interlocked exchange holds only 32 bits.
  std::atomic<CPortStream*> stream{nullptr};
};
