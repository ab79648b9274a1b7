// Any sequence of connection packets and owner calls into one connection,
// through the endpoint: whatever arrives, every packet the connection sends
// is well-formed and names its own connection, Read never writes past its
// capacity, blocks come out in sequence order, and nothing hangs.
//
// Input: a setup byte (bit 0: make trailers correct; bit 1: the owner passes
// listen flags that take a sending peer), then operations, each an op byte:
//   op % 8 = 0  raw packet: 16-bit length, bytes
//            1  DATA for the connection: seq (signed byte), count (byte)
//            2  CLOSE / CLOSE_ACK / FINISH / FINISH_ACK / DATA_ACK: kind byte, 32-bit value
//            3  CONNECT: direction byte, 32-bit value
//            4  Read without waiting      5  Read waiting briefly
//            6  Close(op bit 3)           7  link lost
// Board time runs ten thousand times faster than host time here, so the
// FINISH pause, the Close drain and the retransmission period cost
// microseconds.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "image/crc16.h"
#include "link/connection.h"
#include "link/endpoint.h"
#include "link/packets.h"
#include "platform/kernel.h"

namespace {

constexpr int kService = 128;
constexpr int kReadCapacity = 64;
constexpr int kBriefWaitMs = 10;
constexpr int kSeqBytes = 4;  // a harness-made block starts with its own seq
const char kTimeScale[] = "10000";

void Check(bool condition) {
  if (!condition) std::abort();
}

void FixTrailer(std::vector<std::uint8_t>& packet) {
  if (packet.size() < 2) return;
  const std::uint32_t crc = Crc16(packet.data(), static_cast<int>(packet.size()) - 2);
  packet[packet.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
  packet[packet.size() - 1] = static_cast<std::uint8_t>(crc);
}

class CheckingEndpoint final : public CEndpoint {
 public:
  int NextSequence() override {
    std::lock_guard guard(lock_);
    return ++sequence_;
  }
  // Sent from the fuzzer's thread, the owner's and the retransmission task.
  int SendPacket(const std::uint8_t* packet, int length) override {
    std::lock_guard guard(lock_);
    const packet::TypeInfo* info = packet::FindType(packet[0]);
    Check(info != nullptr && info->hasCrc && length == info->fixedLength);
    const std::uint32_t crc = Crc16(packet, length - 2);
    Check(packet[length - 2] == static_cast<std::uint8_t>(crc >> 8));
    Check(packet[length - 1] == static_cast<std::uint8_t>(crc));
    if (packet[0] == packet::CONNECT_REPLY) {
      if (packet::GetLe32(packet + packet::connect_reply::kResult) == packet::connect_reply::kAccepted) {
        Check(packet::GetLe32(packet + packet::connect_reply::kConnectionId) == connectionId);
        accepted = true;
      }
      return 1;
    }
    Check(packet[0] == packet::CLOSE || packet[0] == packet::CLOSE_ACK || packet[0] == packet::FINISH ||
          packet[0] == packet::FINISH_ACK || packet[0] == packet::DATA_ACK);
    Check(packet::GetLe32(packet + packet::control::kConnectionId) == connectionId);
    return 1;
  }
  int IsLinkUp() override { return 1; }

  int connectionId = 0;
  bool accepted = false;

 private:
  std::mutex lock_;
  int sequence_ = 0;
};

// Reads from the input, zero past its end.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::int32_t Word() {
    std::uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return static_cast<std::int32_t>(word);
  }
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    count = std::min(count, size_ - at_);
    std::vector<std::uint8_t> bytes(data_ + at_, data_ + at_ + count);
    at_ += count;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr std::uint8_t kControlTypes[] = {packet::CLOSE, packet::CLOSE_ACK, packet::FINISH, packet::FINISH_ACK,
                                          packet::DATA_ACK};

class Harness {
 public:
  explicit Harness(std::uint8_t setup)
      : fixTrailers_((setup & 1) != 0), listenFlags_((setup & 2) != 0 ? kListenPeerSends : 0) {
    owner_ = std::thread([this] {
      std::int32_t value = 0;
      connection_.Accept(kService, &value, listenFlags_, static_cast<int>(INFINITE));
    });
    WaitForSingleObject(connection_.ListeningEvent(), INFINITE);
    endpoint_.connectionId = connection_.ConnectionId();
  }

  ~Harness() {
    // An owner still waiting for its CONNECT gets one; then the connection goes.
    if (owner_.joinable()) {
      std::vector<std::uint8_t> connect(packet::connect::kLength, 0);
      connect[0] = packet::CONNECT;
      packet::PutLe32(connect.data() + packet::connect::kService, kService);
      FixTrailer(connect);
      Deliver(connect);
      owner_.join();
    }
  }

  void Run(Input& input) {
    while (input.More()) {
      const std::uint8_t op = input.Byte();
      switch (op % 8) {
        case 0: {
          const std::size_t length = input.Byte() | static_cast<std::size_t>(input.Byte()) << 8;
          std::vector<std::uint8_t> packet = input.Bytes(length);
          if (packet.empty()) break;
          if (fixTrailers_) FixTrailer(packet);
          if (packet[0] == packet::DATA) rawData_ = true;
          Deliver(packet);
          break;
        }
        case 1: {
          const int seq = static_cast<std::int8_t>(input.Byte());
          const int count = kSeqBytes + input.Byte() % kReadCapacity;
          std::vector<std::uint8_t> packet(static_cast<std::size_t>(packet::data::kHeaderLength + count), 0);
          packet[0] = packet::DATA;
          packet::PutLe32(packet.data() + packet::data::kConnectionId, connection_.ConnectionId());
          packet::PutLe32(packet.data() + packet::data::kDataSeq, seq);
          packet::PutLe32(packet.data() + packet::data::kCount, count);
          packet::PutLe32(packet.data() + packet::data::kData, seq);
          FixTrailer(packet);
          Deliver(packet);
          break;
        }
        case 2: {
          std::vector<std::uint8_t> packet(packet::control::kLength, 0);
          packet[0] = kControlTypes[input.Byte() % sizeof kControlTypes];
          packet::PutLe32(packet.data() + packet::control::kConnectionId, connection_.ConnectionId());
          packet::PutLe32(packet.data() + packet::control::kValue, input.Word());
          FixTrailer(packet);
          Deliver(packet);
          break;
        }
        case 3: {
          std::vector<std::uint8_t> packet(packet::connect::kLength, 0);
          packet[0] = packet::CONNECT;
          packet::PutLe32(packet.data() + packet::connect::kService, kService);
          packet::PutLe32(packet.data() + packet::connect::kDirection, input.Byte() % 3);
          packet::PutLe32(packet.data() + packet::connect::kValue, input.Word());
          FixTrailer(packet);
          Deliver(packet);
          break;
        }
        case 4:
        case 5:
          Read(op % 8 == 4 ? 0 : kBriefWaitMs);
          break;
        case 6:
          if (OwnerFree()) connection_.Close((op >> 3) & 1);
          break;
        case 7:
          endpoint_.NotifyListeners(LINK_LOST, 0);
          break;
      }
    }
  }

 private:
  void Deliver(const std::vector<std::uint8_t>& packet) {
    const int taken = endpoint_.OnFrame(packet.data(), static_cast<int>(packet.size()));
    Check(taken == 0 || taken == 1);
  }

  // The owner's calls wait for connLock, which Accept holds until a CONNECT
  // is accepted: only then may the fuzzer's thread act as the owner.
  bool OwnerFree() {
    if (owner_.joinable() && endpoint_.accepted) owner_.join();
    return !owner_.joinable();
  }

  void Read(int waitMs) {
    if (!OwnerFree()) return;
    std::uint8_t buffer[kReadCapacity + 1];
    buffer[kReadCapacity] = 0xA5;
    const int count = connection_.Read(buffer, kReadCapacity, waitMs);
    Check(count >= 0 && count <= kReadCapacity);
    Check(buffer[kReadCapacity] == 0xA5);
    if (count == 0 || rawData_) return;
    // Harness-made blocks only: each read is the next block in order.
    Check(count >= kSeqBytes);
    Check(packet::GetLe32(buffer) == nextDelivered_);
    ++nextDelivered_;
  }

  const bool fixTrailers_;
  const int listenFlags_;
  CheckingEndpoint endpoint_;
  CConnection connection_{&endpoint_};
  std::thread owner_;
  bool rawData_ = false;     // a DATA came raw: its contents say nothing
  int nextDelivered_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Read once, when the platform's clock is first asked for.
  setenv("MR417_TIME_SCALE", kTimeScale, 1);
  Crc16BuildTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Input input(data + 1, size - 1);
  Harness harness(data[0]);
  harness.Run(input);
  return 0;
}
