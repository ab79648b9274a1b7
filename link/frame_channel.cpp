#include "link/frame_channel.h"

#include "platform/kernel.h"

CFrameChannel::~CFrameChannel() { Detach(); }

int CFrameChannel::Attach(CPortStream* attached) {
  attachLock.Lock();
  attached->AddRef();
  stream.store(attached);
  attachLock.Unlock();
  return 1;
}

void CFrameChannel::Detach() {
  attachLock.Lock();
  // Cleared before the reference is dropped, so no transfer can start on a
  // stream whose last reference is gone.
  CPortStream* detached = stream.exchange(nullptr);
  if (detached != nullptr) detached->Release();
  attachLock.Unlock();
}

CPortStream* CFrameChannel::AcquireStream() {
  attachLock.Lock();
  CPortStream* acquired = stream.load();
  if (acquired != nullptr) acquired->AddRef();
  attachLock.Unlock();
  return acquired;
}

int CFrameChannel::SendFrame(const std::uint8_t* payload, int length) {
  CPortStream* target = AcquireStream();
  if (target == nullptr) return 0;
  sendLock.Lock();
  // A payload the buffer cannot hold in the worst case is refused whole.
  sendLength = EncodeFrame(payload, length, sendBuffer, kFrameEncodeBufferSize);
  int remaining = sendLength;
  int offset = 0;
  while (remaining > 0) {
    const int taken = target->Write(sendBuffer + offset, remaining);
    if (taken == 0 && target->IsAlive() == 0) break;
    if (stream.load() == nullptr) break;  // detached meanwhile
    if (taken == 0) Sleep(0);  // transmit queue full: let the port drain it
    remaining -= taken;
    offset += taken;
  }
  const int sent = sendLength > 0 && remaining == 0 ? 1 : 0;
  sendLock.Unlock();
  target->Release();
  return sent;
}

int CFrameChannel::ReceiveFrame(std::uint8_t* buffer, int capacity) {
  CPortStream* source = AcquireStream();
  if (source == nullptr) return 0;
  receiveLock.Lock();
  FrameDecoder decoder(buffer, capacity);
  int result = 0;
  for (;;) {
    const int c = NextByte(source);
    if (c < 0) break;
    const FrameDecoder::Event event = decoder.Feed(static_cast<std::uint8_t>(c));
    if (event == FrameDecoder::Event::kFrame) result = decoder.PayloadLength();
    if (event != FrameDecoder::Event::kNone) break;
  }
  receiveLock.Unlock();
  source->Release();
  return result;
}

int CFrameChannel::NextByte(CPortStream* source) {
  while (stagePos >= stageCount) {
    const int n = source->Read(stageBuffer, kStageBufferSize);
    if (n == 0 && source->IsAlive() == 0) return -1;
    if (stream.load() == nullptr) {
      // Keep what was read: unread bytes stay staged across a detach.
      if (n > 0) {
        stageCount = n;
        stagePos = 0;
      }
      return -1;
    }
    if (n == 0) {
      Sleep(0);
      continue;
    }
    stageCount = n;
    stagePos = 0;
  }
  return stageBuffer[stagePos++];
}
