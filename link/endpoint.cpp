#include "link/endpoint.h"

#include "image/crc16.h"
#include "link/packets.h"

namespace {

// The types this endpoint takes: the host's side of a connection. A
// CONNECT_REPLY is not among them, since the loader never connects.
bool IsConnectionPacket(std::uint8_t type) {
  switch (type) {
    case packet::CONNECT:
    case packet::CLOSE:
    case packet::DATA:
    case packet::FINISH:
    case packet::CLOSE_ACK:
    case packet::FINISH_ACK:
    case packet::DATA_ACK:
      return true;
    default:
      return false;
  }
}

bool TrailerMatches(const std::uint8_t* packet, int length) {
  const int covered = length - packet::kCrcTrailerLength;
  const std::uint32_t trailer = static_cast<std::uint32_t>(packet[covered]) << 8 | packet[covered + 1];
  return Crc16(packet, covered) == trailer;
}

}  // namespace

CEndpoint::CEndpoint() { Crc16BuildTable(); }

int CEndpoint::AddListener(int service, int listenFlags, CPacketSink* sink) {
  int id = -1;
  tableLock.Lock();
  for (ListenerEntry& entry : listeners) {
    if (entry.service != -1) continue;
    entry = {service, listenFlags, nextConnectionId++, sink};
    id = entry.connectionId;
    break;
  }
  tableLock.Unlock();
  return id;
}

void CEndpoint::RemoveListener(int connectionId) {
  tableLock.Lock();
  for (ListenerEntry& entry : listeners) {
    if (entry.connectionId != connectionId) continue;
    entry.service = -1;
    entry.listenFlags = 0;
  }
  tableLock.Unlock();
}

int CEndpoint::HasListeners() {
  int any = 0;
  tableLock.Lock();
  for (const ListenerEntry& entry : listeners) {
    if (entry.service != -1) any = 1;
  }
  tableLock.Unlock();
  return any;
}

int CEndpoint::OnFrame(const std::uint8_t* packet, int length) {
  if (length < 1 || !IsConnectionPacket(packet[0])) return 0;
  const packet::TypeInfo* info = packet::FindType(packet[0]);
  if (!packet::IsComplete(*info, packet, length)) return 1;
  if (!TrailerMatches(packet, length)) return 1;
  if (packet[0] == packet::CONNECT) {
    OnConnect(packet, length);
    return 1;
  }
  // Under the table lock: a connection that ends frees its entry before its
  // owner destroys it, so a sink found here stays alive until OnPacket returns.
  // The lock is recursive and a connection never takes it inside its own locks.
  tableLock.Lock();
  CPacketSink* sink = FindConnection(packet::GetLe32(packet + packet::control::kConnectionId));
  if (sink != nullptr) sink->OnPacket(packet, length);
  tableLock.Unlock();
  return 1;
}

void CEndpoint::OnConnect(const std::uint8_t* packet, int length) {
  const int service = packet::GetLe32(packet + packet::connect::kService);
  const int direction = packet::GetLe32(packet + packet::connect::kDirection);
  OnConnectRequest(service, direction);
  CPacketSink* sink = nullptr;
  if (ClaimListener(service, direction, &sink) < 0) {
    Refuse(packet);
    return;
  }
  // No lock around the listener: it serialises its own state.
  sink->OnPacket(packet, length);
}

int CEndpoint::ClaimListener(int service, int direction, CPacketSink** sink) {
  int result = kNoListener;
  tableLock.Lock();
  for (ListenerEntry& entry : listeners) {
    if (entry.service == -1 || entry.service != service) continue;
    // Only the first entry of the service counts.
    if ((entry.listenFlags & kListenBusy) != 0) {
      result = kListenerBusy;
    } else if (direction != 0 && (entry.listenFlags & kListenPeerSends) == 0) {
      result = kDirectionNotTaken;
    } else {
      // Set under the lock, though only this thread sets it: RemoveListener
      // clears the flags from other threads.
      entry.listenFlags |= kListenBusy;
      *sink = entry.sink;
      result = 0;
    }
    break;
  }
  tableLock.Unlock();
  return result;
}

void CEndpoint::Refuse(const std::uint8_t* connect) {
  namespace reply = packet::connect_reply;
  std::uint8_t refusal[reply::kLength] = {};  // value and id have no defined value: zero
  refusal[0] = packet::CONNECT_REPLY;
  packet::PutLe32(refusal + reply::kService, packet::GetLe32(connect + packet::connect::kService));
  packet::PutLe32(refusal + reply::kRequestSeq,
                  packet::GetLe32(connect + packet::connect::kRequestSeq));
  packet::PutLe32(refusal + reply::kResult, reply::kRefused);
  SendWithCrc(refusal, reply::kLength);
}

CPacketSink* CEndpoint::FindConnection(int connectionId) {
  CPacketSink* sink = nullptr;
  tableLock.Lock();
  for (const ListenerEntry& entry : listeners) {
    if (entry.service >= 0 && entry.connectionId == connectionId) {
      sink = entry.sink;
      break;
    }
  }
  tableLock.Unlock();
  return sink;
}

void CEndpoint::NotifyListeners(int code, int arg) {
  if (code != LINK_LOST) return;
  CPacketSink* sinks[kListenerCount] = {};
  int count = 0;
  tableLock.Lock();
  for (const ListenerEntry& entry : listeners) {
    if (entry.service != -1) sinks[count++] = entry.sink;
  }
  tableLock.Unlock();
  // Outside the lock: a sink may end its connection and free its entry.
  for (int i = 0; i < count; ++i) sinks[i]->OnEvent(code, arg);
}

void CEndpoint::OnConnectRequest(int /*service*/, int /*direction*/) {}

int CEndpoint::SendWithCrc(std::uint8_t* packet, int length) {
  const int covered = length - packet::kCrcTrailerLength;
  const std::uint32_t crc = Crc16(packet, covered);
  packet[covered] = static_cast<std::uint8_t>(crc >> 8);
  packet[covered + 1] = static_cast<std::uint8_t>(crc);
  return SendPacket(packet, length);
}
