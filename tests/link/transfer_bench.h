// Connections and file receivers driven through the real endpoint: packets
// from the "host" go in through OnFrame, everything the loader sends is
// recorded with its board time. A powered board supplies board time (so a
// 30 s read limit passes in a fraction of a second) and the screen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "image/crc16.h"
#include "link/endpoint.h"
#include "link/packets.h"
#include "platform/kernel.h"

namespace transfer_test {

using Bytes = std::vector<std::uint8_t>;

// Generous host-time limit for anything a test waits for: never reached
// unless the behaviour under test is broken.
inline constexpr auto kHostPatience = std::chrono::seconds(60);

struct Sent {
  Bytes bytes;
  std::uint32_t tick;  // board time when the loader sent it
};

// An endpoint whose line is a list. Thread-safe: the receive side (the test
// thread here), a file receiver and a retransmission task all send.
class RecordingEndpoint final : public CEndpoint {
 public:
  int NextSequence() override {
    std::lock_guard guard(lock_);
    return ++sequence_;
  }
  int SendPacket(const std::uint8_t* packet, int length) override {
    std::lock_guard guard(lock_);
    sent_.push_back({Bytes(packet, packet + length), GetTickCount()});
    changed_.notify_all();
    return 1;
  }
  int IsLinkUp() override { return 1; }
  // Runs onListen, when set, right after a listener entered the table and on
  // the thread that registered it: the first moment the receive task could
  // hand a CONNECT over.
  int AddListener(int service, int listenFlags, CPacketSink* sink) override {
    const int id = CEndpoint::AddListener(service, listenFlags, sink);
    if (id != -1 && onListen) onListen();
    return id;
  }
  std::function<void()> onListen;

  std::vector<Sent> SentPackets() {
    std::lock_guard guard(lock_);
    return sent_;
  }
  // The sent packets of one type, in order.
  std::vector<Sent> SentOfType(std::uint8_t type) {
    std::vector<Sent> found;
    for (Sent& packet : SentPackets()) {
      if (packet.bytes[0] == type) found.push_back(std::move(packet));
    }
    return found;
  }
  // Waits (host time, generous) until count packets of type were sent.
  bool WaitForSent(std::uint8_t type, std::size_t count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, kHostPatience, [&] {
      std::size_t seen = 0;
      for (const Sent& packet : sent_) seen += packet.bytes[0] == type ? 1 : 0;
      return seen >= count;
    });
  }
  int LastSequence() {
    std::lock_guard guard(lock_);
    return sequence_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int sequence_ = 0;
  std::vector<Sent> sent_;
};

inline Bytes WithCrc(Bytes packet) {
  Crc16BuildTable();
  const std::uint32_t crc = Crc16(packet.data(), static_cast<int>(packet.size()) - packet::kCrcTrailerLength);
  packet[packet.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
  packet[packet.size() - 1] = static_cast<std::uint8_t>(crc);
  return packet;
}

inline Bytes Connect(int service, int direction, int value, int requestSeq) {
  namespace connect = packet::connect;
  Bytes packet(connect::kLength);
  packet[0] = packet::CONNECT;
  packet::PutLe32(&packet[connect::kService], service);
  packet::PutLe32(&packet[connect::kDirection], direction);
  packet::PutLe32(&packet[connect::kValue], value);
  packet::PutLe32(&packet[connect::kRequestSeq], requestSeq);
  return WithCrc(packet);
}

// Byte index of block seq: blocks tell apart by their contents.
inline std::uint8_t BlockByte(int seq, int index) { return static_cast<std::uint8_t>(seq * 7 + index); }

// A DATA block of count bytes, made of BlockByte(seq, i).
inline Bytes Data(int connectionId, int seq, int count) {
  namespace data = packet::data;
  Bytes packet(static_cast<std::size_t>(data::kHeaderLength + count));
  packet[0] = packet::DATA;
  packet::PutLe32(&packet[data::kConnectionId], connectionId);
  packet::PutLe32(&packet[data::kDataSeq], seq);
  packet::PutLe32(&packet[data::kCount], count);
  for (int i = 0; i < count; ++i) packet[static_cast<std::size_t>(data::kData + i)] = BlockByte(seq, i);
  return WithCrc(packet);
}

// CLOSE, CLOSE_ACK, FINISH, FINISH_ACK or DATA_ACK.
inline Bytes Control(std::uint8_t type, int connectionId, int value) {
  namespace control = packet::control;
  Bytes packet(control::kLength);
  packet[0] = type;
  packet::PutLe32(&packet[control::kConnectionId], connectionId);
  packet::PutLe32(&packet[control::kValue], value);
  return WithCrc(packet);
}

inline void Deliver(CEndpoint& endpoint, const Bytes& packet) {
  ASSERT_EQ(endpoint.OnFrame(packet.data(), static_cast<int>(packet.size())), 1);
}

inline std::int32_t Field(const Bytes& packet, int offset) { return packet::GetLe32(&packet[offset]); }

// A powered board on a fresh drive folder, at the time scale the test asks for.
class BoardBench {
 public:
  explicit BoardBench(double timeScale) {
    char pattern[] = "/tmp/mr417-transfer-XXXXXX";
    folder_ = mkdtemp(pattern);
    board::BoardConfig config;
    config.driveDir = folder_;
    config.timeScale = timeScale;
    board_ = std::make_unique<board::Board>(config);
    board_->Display().SetSink([](std::string_view) {});  // keep test output quiet
    board_->Display().StartCapture();
  }
  ~BoardBench() {
    board_.reset();
    std::filesystem::remove_all(folder_);
  }
  BoardBench(const BoardBench&) = delete;
  BoardBench& operator=(const BoardBench&) = delete;

  [[nodiscard]] std::string Screen() const { return board_->Display().Captured(); }
  // Waits (host time, generous) until the screen holds text.
  bool WaitForScreen(const std::string& text) const {
    const auto limit = std::chrono::steady_clock::now() + kHostPatience;
    while (Screen().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::string folder_;
  std::unique_ptr<board::Board> board_;
};

}  // namespace transfer_test
