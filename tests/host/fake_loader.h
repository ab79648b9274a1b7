// The loader's receiving side as the sender tests play it: a connection that
// acknowledges a block when it stores it, keeps at most 16 unread blocks
// (14 for one ahead of a gap), acknowledges old and repeated blocks again,
// and loses the blocks its reader has not taken when FINISH ends the
// connection (after a 1,000 ms pause for transfers below 1,024 bytes).
// Faults are injected per packet in either direction; the line between the
// two sides has a byte rate, so packets arrive when the line lets them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/file_sender.h"
#include "image/crc16.h"
#include "link/packets.h"

namespace host_test {

using Bytes = std::vector<std::uint8_t>;
using Clock = host::FileSender::Clock;
using std::chrono::milliseconds;

inline Bytes WithCrc(Bytes packet) {
  Crc16BuildTable();
  const std::uint32_t crc = Crc16(packet.data(), static_cast<int>(packet.size()));
  packet.push_back(static_cast<std::uint8_t>(crc >> 8));
  packet.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  return packet;
}

inline Bytes Answer(std::uint8_t type, std::initializer_list<std::int32_t> words) {
  Bytes packet{type};
  for (const std::int32_t word : words) {
    packet.resize(packet.size() + 4);
    packet::PutLe32(&packet[packet.size() - 4], word);
  }
  return WithCrc(packet);
}

inline std::int32_t Word(const Bytes& packet, int offset) { return packet::GetLe32(packet.data() + offset); }

class FakeLoader {
 public:
  static constexpr std::int32_t kId = 7;
  static constexpr std::int32_t kCloseSeq = 900;
  static constexpr int kWindow = 16;
  static constexpr int kGapLimit = 14;
  static constexpr std::int32_t kShortTransfer = 1024;
  static constexpr milliseconds kShortPause{1000};

  // Faults and behaviour, set by a test before the transfer.
  bool refuse = false;
  std::function<bool(const Bytes&)> lostOnWay;       // a host packet that never arrives
  std::function<bool(const Bytes&)> answerLost;      // an answer that never arrives
  bool answersTwice = false;                         // every answer comes twice, with a stale ack
  std::optional<std::int32_t> closeAfterBlock;       // the loader closes once it stored this block
  milliseconds readLag{0};                           // reader takes a block this long after storing
  Clock::time_point readerHeldUntil{};

  // What happened.
  Bytes received;                       // what the reader took, in order
  std::int32_t announced = -1;
  int connects = 0;
  int finishes = 0;
  int closesFromHost = 0;
  std::vector<std::int32_t> closeAcksFromHost;
  std::map<std::int32_t, int> dataSends;  // per data seq
  bool open = false;
  milliseconds longestReaderWait{0};

  std::vector<Bytes> Handle(const Bytes& p, Clock::time_point now) {
    const packet::TypeInfo* info = packet::FindType(p[0]);
    EXPECT_NE(info, nullptr);
    EXPECT_TRUE(info != nullptr && packet::IsComplete(*info, p.data(), static_cast<int>(p.size())));
    EXPECT_EQ(WithCrc(Bytes(p.begin(), p.end() - 2)), p) << "CRC trailer of type " << int(p[0]);
    ReadUpTo(now);
    std::vector<Bytes> answers;
    switch (p[0]) {
      case packet::CONNECT: OnConnect(p, now, answers); break;
      case packet::DATA: OnData(p, now, answers); break;
      case packet::FINISH:
        EXPECT_EQ(Word(p, packet::control::kConnectionId), kId);
        ++finishes;
        answers.push_back(Answer(packet::FINISH_ACK, {kId, Word(p, packet::control::kValue)}));
        if (open) {
          ReadUpTo(announced < kShortTransfer ? now + kShortPause : now);
          open = false;  // the reader's next Read returns 0: unread blocks are lost
        }
        break;
      case packet::CLOSE:
        EXPECT_EQ(Word(p, packet::control::kConnectionId), kId);
        ++closesFromHost;
        answers.push_back(Answer(packet::CLOSE_ACK, {kId, Word(p, packet::control::kValue)}));
        open = false;
        break;
      case packet::CLOSE_ACK:
        closeAcksFromHost.push_back(Word(p, packet::control::kValue));
        break;
      default:
        ADD_FAILURE() << "the host sent type " << int(p[0]);
    }
    if (answersTwice) {
      std::vector<Bytes> twice;
      for (const Bytes& a : answers) {
        twice.push_back(a);
        twice.push_back(a);
        if (a[0] == packet::DATA_ACK) twice.push_back(Answer(packet::DATA_ACK, {kId, 0}));
      }
      answers = twice;
    }
    return answers;
  }

 private:
  void OnConnect(const Bytes& p, Clock::time_point now, std::vector<Bytes>& answers) {
    namespace c = packet::connect;
    ++connects;
    EXPECT_EQ(p.size(), static_cast<std::size_t>(c::kLength));
    EXPECT_EQ(Word(p, c::kService), 128);
    EXPECT_EQ(Word(p, c::kDirection), 1);
    EXPECT_TRUE(std::all_of(p.begin() + c::kReserved, p.begin() + c::kRequestSeq, [](auto b) { return b == 0; }));
    const std::int32_t seq = Word(p, c::kRequestSeq);
    const bool accept = !refuse && !open && announced < 0;
    answers.push_back(Answer(packet::CONNECT_REPLY, {128, 0, accept ? kId : 0, seq, accept ? 0 : 1}));
    if (!accept) return;
    announced = Word(p, c::kValue);
    open = true;
    lastRead_ = now;
  }

  void OnData(const Bytes& p, Clock::time_point now, std::vector<Bytes>& answers) {
    namespace d = packet::data;
    EXPECT_EQ(Word(p, d::kConnectionId), kId);
    const std::int32_t s = Word(p, d::kDataSeq);
    const std::int32_t n = Word(p, d::kCount);
    EXPECT_EQ(static_cast<std::size_t>(n) + d::kHeaderLength, p.size());
    ++dataSends[s];
    if (!open) return;
    const auto ack = [&] { answers.push_back(Answer(packet::DATA_ACK, {kId, s})); };
    if (s < expected_ || queue_.count(s) != 0) {
      ack();
      return;
    }
    const int unread = static_cast<int>(queue_.size());
    if (s == expected_ ? unread >= kWindow : unread >= kGapLimit) return;  // dropped, not acknowledged
    queue_[s] = Stored{Bytes(p.begin() + d::kData, p.begin() + d::kData + n), now};
    ack();
    while (queue_.count(expected_) != 0) ++expected_;
    if (closeAfterBlock && s == *closeAfterBlock) {
      answers.push_back(Answer(packet::CLOSE, {kId, kCloseSeq}));
      open = false;
    }
    ReadUpTo(now);
  }

  // The reader takes in-order blocks once its lag has passed.
  void ReadUpTo(Clock::time_point now) {
    while (open && !queue_.empty() && queue_.begin()->first == read_) {
      const Clock::time_point ready = std::max(queue_.begin()->second.stored + readLag, readerHeldUntil);
      if (ready > now) break;
      longestReaderWait = std::max(longestReaderWait, std::chrono::duration_cast<milliseconds>(ready - lastRead_));
      lastRead_ = ready;
      const Bytes& block = queue_.begin()->second.bytes;
      received.insert(received.end(), block.begin(), block.end());
      queue_.erase(queue_.begin());
      ++read_;
    }
  }

  struct Stored {
    Bytes bytes;
    Clock::time_point stored;
  };
  std::map<std::int32_t, Stored> queue_;  // stored, not yet read
  std::int32_t expected_ = 0;
  std::int32_t read_ = 0;
  Clock::time_point lastRead_{};
};

// A sender and a fake loader on a line of a given byte rate (0: instant),
// run as a sequence of events: a packet's arrival or the sender's deadline.
inline std::int32_t DataSeq(const Bytes& p) { return p[0] == packet::DATA ? Word(p, packet::data::kDataSeq) : -1; }

class Transfer {
  struct InFlight {
    Clock::time_point arrival;
    Bytes bytes;
  };
  double rate_;
  bool writesReported_;
  Clock::time_point lineFree_{};
  std::deque<InFlight> line_;
  std::set<std::int32_t> acked_;
  std::int32_t lowestUnacked_ = 0;

 public:
  // With writesReported, the sender hears when the line takes each block
  // (BlockLeft) and which still wait for it, as the tool's session tells it;
  // otherwise it knows only what it wrote.
  explicit Transfer(host::FileSender::Settings settings, double lineBytesPerSecond = 0, bool writesReported = false)
      : rate_(lineBytesPerSecond),
        writesReported_(writesReported),
        sender(settings, host::FileSender::Callbacks{
                             [this](const Bytes& p) { return Write(p); },
                             [this] { return ++sequence; },
                             [this](std::uint64_t acked, std::uint64_t total) { OnProgress(acked, total); },
                             [this](bool ok, const std::string& message) {
                               ++finishedCalls;
                               this->ok = ok;
                               this->message = message;
                             },
                             WaitingInHost()}) {}

  // Runs until nothing is left to happen.
  void Run(int maxEvents = 200000) {
    for (int i = 0; i < maxEvents; ++i) {
      if (!Step()) return;
    }
    ADD_FAILURE() << "the transfer did not end within " << maxEvents << " events";
  }

  // One event: packets arrive, or the sender's deadline passes. False when
  // nothing is left to happen.
  bool Step() {
    {
      std::optional<Clock::time_point> next = sender.NextDeadline();
      if (!line_.empty() && (!next || line_.front().arrival < *next)) next = line_.front().arrival;
      if (!next) return false;
      now = std::max(now, *next);
      while (!line_.empty() && line_.front().arrival <= now) {
        const Bytes packet = std::move(line_.front().bytes);
        line_.pop_front();
        if (writesReported_ && DataSeq(packet) >= 0) {
          sender.BlockLeft(Word(packet, packet::data::kConnectionId), DataSeq(packet), now);
        }
        if (loader.lostOnWay && loader.lostOnWay(packet)) continue;
        for (const Bytes& answer : loader.Handle(packet, now)) {
          if (loader.answerLost && loader.answerLost(answer)) continue;
          if (answer[0] == packet::DATA_ACK) acked_.insert(Word(answer, packet::control::kValue));
          sender.OnPacket(answer.data(), static_cast<int>(answer.size()), now);
        }
      }
      if (const auto deadline = sender.NextDeadline(); deadline && *deadline <= now) sender.Tick(now);
    }
    return true;
  }

  [[nodiscard]] int DataSends(std::int32_t seq) const {
    int sends = 0;
    for (const Bytes& p : wire) {
      if (p[0] == packet::DATA && Word(p, packet::data::kDataSeq) == seq) ++sends;
    }
    return sends;
  }

  [[nodiscard]] std::vector<Bytes> Sent(std::uint8_t type) const {
    std::vector<Bytes> found;
    for (const Bytes& p : wire) {
      if (p[0] == type) found.push_back(p);
    }
    return found;
  }

  Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
  std::int32_t sequence = 0;
  FakeLoader loader;
  std::vector<Bytes> wire;  // every packet the sender wrote, in order
  int finishedCalls = 0;
  bool ok = false;
  std::string message;
  std::uint64_t lastProgress = 0;
  bool progressWentBack = false;
  int widestWindow = 0;  // new block's seq minus the lowest unacknowledged, plus one
  host::FileSender sender;

 private:
  std::function<bool(std::int32_t, std::int32_t)> WaitingInHost() {
    if (!writesReported_) return nullptr;
    return [this](std::int32_t connection, std::int32_t seq) {
      for (const InFlight& packet : line_) {
        if (DataSeq(packet.bytes) == seq && Word(packet.bytes, packet::data::kConnectionId) == connection) return true;
      }
      return false;
    };
  }

  bool Write(const Bytes& p) {
    wire.push_back(p);
    if (p[0] == packet::DATA) {
      const std::int32_t s = Word(p, packet::data::kDataSeq);
      while (acked_.count(lowestUnacked_) != 0) ++lowestUnacked_;
      widestWindow = std::max(widestWindow, s - lowestUnacked_ + 1);
    }
    const Clock::time_point start = std::max(now, lineFree_);
    lineFree_ = rate_ > 0 ? start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>((p.size() + 4) / rate_))
                          : start;
    line_.push_back({lineFree_, p});
    return true;
  }

  void OnProgress(std::uint64_t acked, std::uint64_t total) {
    if (acked < lastProgress || acked > total) progressWentBack = true;
    lastProgress = acked;
  }
};

// Loses the first `times` copies of what matches.
inline std::function<bool(const Bytes&)> LoseFirst(std::function<bool(const Bytes&)> matches, int times) {
  auto left = std::make_shared<int>(times);
  return [matches, left](const Bytes& p) {
    if (!matches(p) || *left == 0) return false;
    --*left;
    return true;
  };
}
inline std::function<bool(const Bytes&)> Block(std::int32_t seq) {
  return [seq](const Bytes& p) { return DataSeq(p) == seq; };
}

inline Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

}  // namespace host_test
