// The protocol endpoint: every connection packet from the host passes here
// first. It checks the packet's CRC trailer, hands it to the listener it
// belongs to, and refuses connection requests that no listener takes. The
// loader only ever accepts connections; it never opens one.
#pragma once

#include <cstdint>

#include "framework/mutex.h"

// A listener's receiving side (a connection).
class CPacketSink {
 public:
  // Called on the host link's receive task, one packet at a time.
  virtual void OnPacket(const std::uint8_t* packet, int length) = 0;
  virtual void OnEvent(int code, int arg) = 0;

 protected:
  ~CPacketSink() = default;  // sinks are not destroyed through this interface
};

// listenFlags bits.
inline constexpr int kListenPeerSends = 2;  // accepts connections whose peer sends data
inline constexpr int kListenBusy = 4;       // a CONNECT has been passed to it

// Event code of NotifyListeners: the link is gone. Nothing in the loader raises it.
inline constexpr int LINK_LOST = 17;

inline constexpr int kListenerCount = 5;

struct ListenerEntry {
  std::int32_t service = -1;  // -1: free
  std::int32_t listenFlags = 0;
  std::int32_t connectionId = 0;
  CPacketSink* sink = nullptr;
};

class CEndpoint {
 public:
  CEndpoint();  // builds the CRC-16 table
  virtual ~CEndpoint() = default;

  CEndpoint(const CEndpoint&) = delete;
  CEndpoint& operator=(const CEndpoint&) = delete;

  // Takes the first free entry: the connection id handed out, -1 when all are taken.
  virtual int AddListener(int service, int listenFlags, CPacketSink* sink);
  // Frees every entry with that id.
  virtual void RemoveListener(int connectionId);
  [[nodiscard]] virtual int HasListeners();
  // 1 when the packet was a connection packet and was dealt with (dropped
  // included), 0 for any other type: the host link handles those itself.
  virtual int OnFrame(const std::uint8_t* packet, int length);
  // The link's packet counter: the next value.
  virtual int NextSequence() = 0;
  // Sends one packet in one frame: 1 when written.
  virtual int SendPacket(const std::uint8_t* packet, int length) = 0;
  virtual int IsLinkUp() = 0;
  // LINK_LOST reaches every taken entry's sink; other codes do nothing.
  virtual void NotifyListeners(int code, int arg);
  // Called for every CONNECT with a good CRC before the table is searched. An
  // override may start a listener; it must be in the table when this returns.
  virtual void OnConnectRequest(int service, int direction);

  // Writes the CRC-16 of the first length - 2 bytes into the last two (high
  // byte first) and sends the packet.
  int SendWithCrc(std::uint8_t* packet, int length);

 private:
  // Refusal codes of a CONNECT (any negative result refuses).
  static constexpr int kNoListener = -1;
  static constexpr int kListenerBusy = -2;
  static constexpr int kDirectionNotTaken = -3;

  void OnConnect(const std::uint8_t* packet, int length);
  // Marks the listener of service busy and hands out its sink: 0, or a
  // negative refusal code with the table unchanged.
  int ClaimListener(int service, int direction, CPacketSink** sink);
  void Refuse(const std::uint8_t* connect);
  // The sink of the taken entry with that id, or null.
  CPacketSink* FindConnection(int connectionId);

  ListenerEntry listeners[kListenerCount];
  std::int32_t nextConnectionId = 0;  // never reused while the endpoint lives
  CMutex tableLock;                   // guards listeners and nextConnectionId
};
