// A host PC written from the wire format alone, for the update commands'
// tests: it answers the greeting, types keys, collects the console text and
// serves files on request with a send plan that can reorder and repeat
// blocks, announce another length, leave out FINISH or close midway, and
// connect again for a file after a refusal. As a real host does, it sends a
// block or FINISH again when its answer is overdue, timed on the board's
// clock from when the packet crossed the line. It shares no code with the
// host tool but the frame codec and the packet tables, and computes the CRC
// trailer bit by bit on its own.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "link/frame_codec.h"
#include "link/packets.h"

namespace apptest {

// How one file goes over the line.
struct SendPlan {
  std::vector<int> firstOrder;           // blocks sent first, in this order (repeats allowed); then the rest
  int blockSize = 32752;                 // the largest block a DATA packet carries
  std::optional<std::int32_t> announced; // CONNECT's length; default: the file's size
  std::int32_t direction = 1;            // 1: this host sends
  bool finish = true;                    // FINISH once every block is acknowledged
  int closeAfterAcks = -1;               // CLOSE once this many blocks are acknowledged
  bool ignoreRequest = false;            // never answer the request
};

class WireHost {
 public:
  static constexpr std::int32_t kFileService = 128;
  static constexpr int kWindow = 16;  // blocks in flight
  // The line's pace, 115,200 baud 8N1, in bytes per board second: when
  // what was written has crossed.
  static constexpr double kLineBytesPerSecond = 11520;
  static constexpr double kMsPerSecond = 1000;
  static constexpr std::uint64_t kMicrosPerMs = 1000;
  // No new block is written while what is written would take this long to
  // cross: a block sent again waits behind all of it, and must reach the
  // loader well inside its 30 s read limit.
  static constexpr std::uint64_t kMaxBacklogMs = 6000;
  // Board time for the loader's answer once a packet has crossed the line;
  // unanswered by then, it was lost (a byte dropped on the way, or a block
  // the loader's window had no room for) and goes again.
  static constexpr std::uint64_t kAnswerMarginMs = 2000;
  // Sends of one FINISH: a FINISH whose answer was lost finds the
  // connection gone, and nothing answers it again.
  static constexpr int kFinishTries = 4;

  WireHost(int fd, const board::Clock& clock) : fd_(fd), clock_(clock), thread_([this] { Loop(); }) {}
  ~WireHost() {
    stop_ = true;
    thread_.join();
  }
  WireHost(const WireHost&) = delete;
  WireHost& operator=(const WireHost&) = delete;

  // Answers FILE_REQUEST (info false) or INFO_REQUEST (info true) for this exact name.
  void Serve(const std::string& name, std::vector<std::uint8_t> bytes, SendPlan plan = {}, bool info = false) {
    std::lock_guard guard(lock_);
    served_[{info, name}] = {std::move(bytes), std::move(plan)};
  }
  void ServeInfo(const std::string& name, const std::string& text, SendPlan plan = {}) {
    Serve(name, std::vector<std::uint8_t>(text.begin(), text.end()), std::move(plan), true);
  }
  // A CONNECT for the file service now, whatever the loader is doing.
  void ConnectUnasked(std::int32_t length) {
    std::lock_guard guard(lock_);
    unasked_.push_back(length);
  }
  // Connects for a served file once more, as its request would have it: a
  // host that tries again after the loader refused its CONNECT.
  void OfferAgain(const std::string& name) {
    std::lock_guard guard(lock_);
    offers_.push_back(name);
  }
  void SendKeys(const std::string& keys) {
    std::lock_guard guard(lock_);
    keys_ += keys;
  }

  // Waits in host time (generous; the board runs faster) for the console text.
  bool WaitForText(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return console_.find(text) != std::string::npos; });
  }
  bool WaitForPacket(std::uint8_t type, std::chrono::seconds limit = std::chrono::seconds(120)) {
    return WaitForPackets(type, 1, limit);
  }
  bool WaitForPackets(std::uint8_t type, int count, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return CountLocked(type) >= count; });
  }
  std::string Console() {
    std::lock_guard guard(lock_);
    return console_;
  }
  std::vector<std::vector<std::uint8_t>> Received(std::uint8_t type) {
    std::lock_guard guard(lock_);
    std::vector<std::vector<std::uint8_t>> found;
    for (const auto& packet : received_) {
      if (packet[0] == type) found.push_back(packet);
    }
    return found;
  }
  // The requests the loader sent: "F:name" or "I:name".
  std::vector<std::string> Requests() {
    std::lock_guard guard(lock_);
    return requests_;
  }

  static std::uint16_t Crc16(const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
      crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>(crc << 1 ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
      }
    }
    return crc;
  }

 private:
  struct Served {
    std::vector<std::uint8_t> bytes;
    SendPlan plan;
  };
  enum class Phase { kIdle, kConnecting, kSending, kFinishing };
  struct Transfer {
    Phase phase = Phase::kIdle;
    Served file;
    std::int32_t connectSeq = 0;
    std::int32_t connectionId = 0;
    std::int32_t finishSeq = 0;
    std::uint64_t finishDueMs = 0;
    int finishTries = 0;
    int blocks = 0;
    std::vector<int> toSend;     // first transmissions still to go, in order
    std::set<int> acked;
    std::map<int, std::uint64_t> dueMs;  // unacknowledged blocks in flight: when the answer is overdue
  };

  int CountLocked(std::uint8_t type) const {
    return static_cast<int>(std::count_if(received_.begin(), received_.end(),
                                          [&](const auto& packet) { return packet[0] == type; }));
  }

  // Board ms, wide enough never to wrap.
  [[nodiscard]] std::uint64_t NowMs() const {
    return clock_.NowMicros() / kMicrosPerMs;
  }
  // Writes one packet; the board ms at which its last byte will have crossed the line.
  std::uint64_t Send(std::vector<std::uint8_t> packet, bool crc) {
    if (crc) {
      const std::uint16_t sum = Crc16(packet.data(), packet.size());
      packet.push_back(static_cast<std::uint8_t>(sum >> 8));
      packet.push_back(static_cast<std::uint8_t>(sum));
    }
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(MaxEncodedFrameLength(static_cast<int>(packet.size()))));
    const int length = EncodeFrame(packet.data(), static_cast<int>(packet.size()), frame.data(),
                                   static_cast<int>(frame.size()));
    WriteAll(frame.data(), static_cast<std::size_t>(length));
    lineFreeMs_ = std::max(lineFreeMs_, NowMs()) +
                  static_cast<std::uint64_t>(static_cast<double>(length) * kMsPerSecond / kLineBytesPerSecond);
    return lineFreeMs_;
  }
  [[nodiscard]] bool LineBehind() const { return lineFreeMs_ > NowMs() + kMaxBacklogMs; }
  void WriteAll(const std::uint8_t* bytes, std::size_t length) {
    while (length > 0 && !stop_) {
      const ssize_t written = write(fd_, bytes, length);
      if (written > 0) {
        bytes += written;
        length -= static_cast<std::size_t>(written);
      } else {
        pollfd ready{fd_, POLLOUT, 0};
        poll(&ready, 1, 10);
      }
    }
  }
  static std::vector<std::uint8_t> Packet(std::uint8_t type, std::initializer_list<std::int32_t> words) {
    std::vector<std::uint8_t> packet{type};
    for (const std::int32_t word : words) {
      packet.resize(packet.size() + 4);
      packet::PutLe32(&packet[packet.size() - 4], word);
    }
    return packet;
  }
  void SendConnect(std::int32_t length, std::int32_t direction, std::int32_t seq) {
    auto packet = Packet(packet::CONNECT, {kFileService, direction, length, 0, 0, 0, 0, 0, seq});
    Send(std::move(packet), true);
  }
  void SendBlock(int index) {
    const auto& bytes = transfer_.file.bytes;
    const std::size_t from = static_cast<std::size_t>(index) * static_cast<std::size_t>(transfer_.file.plan.blockSize);
    const std::size_t count = std::min(bytes.size() - from, static_cast<std::size_t>(transfer_.file.plan.blockSize));
    auto packet = Packet(packet::DATA, {transfer_.connectionId, index, static_cast<std::int32_t>(count)});
    packet.insert(packet.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                  bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
    transfer_.dueMs[index] = Send(std::move(packet), true) + kAnswerMarginMs;
  }
  void SendFinish() {
    ++transfer_.finishTries;
    transfer_.finishDueMs =
        Send(Packet(packet::FINISH, {transfer_.connectionId, transfer_.finishSeq}), true) + kAnswerMarginMs;
  }

  void OnRequest(bool info, const std::string& name) {
    requests_.push_back((info ? "I:" : "F:") + name);
    const auto found = served_.find({info, name});
    if (found == served_.end() || found->second.plan.ignoreRequest) return;
    StartTransfer(found->second);
  }

  void StartTransfer(const Served& file) {
    transfer_ = Transfer{};
    transfer_.file = file;
    const auto& plan = transfer_.file.plan;
    const auto size = static_cast<std::int32_t>(transfer_.file.bytes.size());
    transfer_.blocks = static_cast<int>((transfer_.file.bytes.size() + static_cast<std::size_t>(plan.blockSize) - 1) /
                                        static_cast<std::size_t>(plan.blockSize));
    transfer_.toSend = plan.firstOrder;
    for (int i = 0; i < transfer_.blocks; ++i) {
      if (std::find(plan.firstOrder.begin(), plan.firstOrder.end(), i) == plan.firstOrder.end()) {
        transfer_.toSend.push_back(i);
      }
    }
    transfer_.connectSeq = ++sequence_;
    transfer_.phase = Phase::kConnecting;
    SendConnect(plan.announced.value_or(size), plan.direction, transfer_.connectSeq);
  }

  void OnConnectionPacket(const std::uint8_t* packet) {
    const std::int32_t value = packet::GetLe32(packet + packet::control::kValue);
    switch (packet[0]) {
      case packet::CONNECT_REPLY:
        if (transfer_.phase != Phase::kConnecting ||
            packet::GetLe32(packet + packet::connect_reply::kRequestSeq) != transfer_.connectSeq) {
          return;
        }
        if (packet::GetLe32(packet + packet::connect_reply::kResult) != packet::connect_reply::kAccepted) {
          transfer_.phase = Phase::kIdle;
          return;
        }
        transfer_.connectionId = packet::GetLe32(packet + packet::connect_reply::kConnectionId);
        transfer_.phase = Phase::kSending;
        return;
      case packet::DATA_ACK:
        if (transfer_.phase != Phase::kSending) return;
        transfer_.acked.insert(value);
        transfer_.dueMs.erase(value);
        return;
      case packet::FINISH_ACK:
        if (transfer_.phase == Phase::kFinishing && value == transfer_.finishSeq) transfer_.phase = Phase::kIdle;
        return;
      case packet::CLOSE:
        Send(Packet(packet::CLOSE_ACK, {transfer_.connectionId, value}), true);
        transfer_.phase = Phase::kIdle;
        return;
      default:
        return;
    }
  }

  // Sends what the plan, the window and the line's backlog allow, and again
  // whatever is overdue.
  void Pump() {
    if (transfer_.phase == Phase::kFinishing) {
      if (NowMs() >= transfer_.finishDueMs && transfer_.finishTries < kFinishTries) SendFinish();
      return;
    }
    if (transfer_.phase != Phase::kSending) return;
    const SendPlan& plan = transfer_.file.plan;
    if (plan.closeAfterAcks >= 0 && static_cast<int>(transfer_.acked.size()) >= plan.closeAfterAcks) {
      Send(Packet(packet::CLOSE, {transfer_.connectionId, ++sequence_}), true);
      transfer_.phase = Phase::kIdle;
      return;
    }
    for (const auto& [index, due] : transfer_.dueMs) {
      if (NowMs() >= due) SendBlock(index);  // sets this entry's due anew, and no other
    }
    while (!transfer_.toSend.empty() && static_cast<int>(transfer_.dueMs.size()) < kWindow && !LineBehind()) {
      const int index = transfer_.toSend.front();
      transfer_.toSend.erase(transfer_.toSend.begin());
      SendBlock(index);
    }
    if (static_cast<int>(transfer_.acked.size()) >= transfer_.blocks && transfer_.toSend.empty()) {
      if (!plan.finish) {
        transfer_.phase = Phase::kIdle;
        return;
      }
      transfer_.finishSeq = ++sequence_;
      transfer_.phase = Phase::kFinishing;
      SendFinish();
    }
  }

  void OnPacket(const std::uint8_t* packet, int length) {
    received_.emplace_back(packet, packet + length);
    const packet::TypeInfo* info = packet::FindType(packet[0]);
    if (info == nullptr || !packet::IsComplete(*info, packet, length)) return;
    switch (packet[0]) {
      case packet::HELLO: {
        auto reply = Packet(packet::HELLO_REPLY, {++sequence_, packet::GetLe32(packet + packet::hello::kSessionId)});
        Send(std::move(reply), false);
        return;
      }
      case packet::CONSOLE:
        console_.append(reinterpret_cast<const char*>(packet + packet::console::kText),
                        static_cast<std::size_t>(packet::GetLe32(packet + packet::console::kCount)));
        return;
      case packet::FILE_REQUEST:
      case packet::INFO_REQUEST:
        OnRequest(packet[0] == packet::INFO_REQUEST,
                  std::string(reinterpret_cast<const char*>(packet + packet::request::kName),
                              static_cast<std::size_t>(packet::GetLe32(packet + packet::request::kNameLength))));
        return;
      default:
        if (info->hasCrc) OnConnectionPacket(packet);
        return;
    }
  }

  void Loop() {
    std::vector<std::uint8_t> frame(kFrameEncodeBufferSize);
    FrameDecoder decoder(frame.data(), static_cast<int>(frame.size()));
    while (!stop_) {
      {
        std::lock_guard guard(lock_);
        if (!keys_.empty()) {
          auto packet = Packet(packet::CONSOLE, {++sequence_, static_cast<std::int32_t>(keys_.size())});
          packet.insert(packet.end(), keys_.begin(), keys_.end());
          Send(std::move(packet), false);
          keys_.clear();
        }
        for (const std::int32_t length : unasked_) SendConnect(length, 1, ++sequence_);
        unasked_.clear();
        for (const std::string& name : offers_) StartTransfer(served_.at({false, name}));
        offers_.clear();
        Pump();
      }
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 2) <= 0) continue;
      std::uint8_t chunk[4096];
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got <= 0) continue;
      std::lock_guard guard(lock_);
      for (ssize_t i = 0; i < got; ++i) {
        if (decoder.Feed(chunk[i]) == FrameDecoder::Event::kFrame && decoder.PayloadLength() > 0) {
          OnPacket(frame.data(), decoder.PayloadLength());
        }
      }
      changed_.notify_all();
    }
  }

  const int fd_;
  const board::Clock& clock_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::pair<bool, std::string>, Served> served_;
  std::vector<std::int32_t> unasked_;
  std::vector<std::string> offers_;
  std::string keys_;
  std::string console_;
  std::vector<std::vector<std::uint8_t>> received_;
  std::vector<std::string> requests_;
  std::int32_t sequence_ = 0;
  std::uint64_t lineFreeMs_ = 0;  // when everything written so far has crossed the line
  Transfer transfer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace apptest
