// Any sequence of received packets through the endpoint: nothing it passes
// on is shorter than its type requires or carries a count beyond its bytes,
// packets reach only the listener whose id they name, and refusals are
// well-formed. Input: packets, each a little-endian 16-bit length and its
// bytes; the first input byte says whether trailers are made correct (the
// fuzzer could not find CRCs on its own) and how the listeners are set up.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/crc16.h"
#include "link/endpoint.h"
#include "link/packets.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class CheckingSink final : public CPacketSink {
 public:
  CheckingSink(const int* id, int service) : id_(id), service_(service) {}

  void OnPacket(const std::uint8_t* packet, int length) override {
    Check(!removed);  // a freed entry is never matched
    const packet::TypeInfo* info = packet::FindType(packet[0]);
    Check(info != nullptr && info->hasCrc);
    Check(packet::IsComplete(*info, packet, length));
    if (packet[0] == packet::CONNECT) {
      Check(packet::GetLe32(packet + packet::connect::kService) == service_);
    } else {
      Check(packet::GetLe32(packet + packet::control::kConnectionId) == *id_);
    }
  }
  void OnEvent(int, int) override {}

  bool removed = false;

 private:
  const int* id_;
  int service_;
};

class CheckingEndpoint final : public CEndpoint {
 public:
  int NextSequence() override { return ++sequence_; }
  int SendPacket(const std::uint8_t* packet, int length) override {
    // The only packet the endpoint sends itself is a refusal.
    Check(length == packet::connect_reply::kLength && packet[0] == packet::CONNECT_REPLY);
    Check(packet::GetLe32(packet + packet::connect_reply::kResult) == packet::connect_reply::kRefused);
    return 1;
  }
  int IsLinkUp() override { return 1; }

 private:
  int sequence_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t setup = data[0];
  const bool fixTrailers = (setup & 1) != 0;
  CheckingEndpoint endpoint;
  int ids[2] = {-1, -1};
  CheckingSink sink128(&ids[0], 128);
  CheckingSink sink129(&ids[1], 129);
  ids[0] = endpoint.AddListener(128, (setup & 2) != 0 ? kListenPeerSends : 0, &sink128);
  ids[1] = endpoint.AddListener(129, kListenPeerSends, &sink129);
  if ((setup & 4) != 0) {
    endpoint.RemoveListener(ids[1]);
    sink129.removed = true;
  }

  std::size_t at = 1;
  while (at + 2 <= size) {
    const std::size_t length = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    if (length == 0 || at + length > size) break;
    std::vector<std::uint8_t> packet(data + at, data + at + length);  // exact size for ASan
    at += length;
    if (fixTrailers && length >= 2) {
      const std::uint32_t crc = Crc16(packet.data(), static_cast<int>(length) - 2);
      packet[length - 2] = static_cast<std::uint8_t>(crc >> 8);
      packet[length - 1] = static_cast<std::uint8_t>(crc);
    }
    const int taken = endpoint.OnFrame(packet.data(), static_cast<int>(length));
    Check(taken == 0 || taken == 1);
  }
  return 0;
}
