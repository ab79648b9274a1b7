// The host end of the serial line for session tests: the host tool's own
// session logic on one end of a socketpair, run on a thread of its own. It can
// answer the greeting late, not at all, or with another session id.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "host/host_session.h"
#include "host/os/line.h"
#include "link/frame_codec.h"
#include "link/packets.h"

namespace link_test {

enum class Greeting {
  kAnswer,   // HELLO_REPLY with the session id, after replyDelayMs of board time
  kIgnore,   // no reply: no host
  kWrongId,  // a reply whose id differs from the HELLO's
};

struct ReceivedPacket {
  std::vector<std::uint8_t> bytes;
  std::uint32_t tick;  // board time of arrival
};

class HostPeer {
 public:
  HostPeer(int fd, const board::Clock& clock, Greeting greeting, std::uint32_t replyDelayMs)
      : fd_(fd),
        clock_(clock),
        greeting_(greeting),
        replyDelayMs_(replyDelayMs),
        session_([this](const std::uint8_t* bytes, std::size_t length) { return Write(bytes, length); },
                 Listener()),
        thread_([this] { Loop(); }) {}

  ~HostPeer() {
    stop_ = true;
    thread_.join();
  }
  HostPeer(const HostPeer&) = delete;
  HostPeer& operator=(const HostPeer&) = delete;

  // Sent from the peer's thread as CONSOLE packets, in order.
  void SendKeys(std::string keys) {
    std::lock_guard guard(lock_);
    pendingKeys_ += keys;
  }

  // Waits (host time, generous) until done() holds under the peer's lock.
  bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, done);
  }

  std::vector<ReceivedPacket> Packets() {
    std::lock_guard guard(lock_);
    return packets_;
  }
  std::vector<ReceivedPacket> PacketsOfType(std::uint8_t type) {
    std::vector<ReceivedPacket> found;
    for (ReceivedPacket& packet : Packets()) {
      if (packet.bytes[0] == type) found.push_back(std::move(packet));
    }
    return found;
  }
  std::string Console() {
    std::lock_guard guard(lock_);
    return console_;
  }
  // Under the lock, for WaitUntil predicates.
  const std::string& ConsoleLocked() const { return console_; }
  std::size_t PacketCountLocked() const { return packets_.size(); }

 private:
  host::HostSession::Listener Listener() {
    host::HostSession::Listener listener;
    listener.console = [this](std::string_view text) { console_ += text; };
    listener.received = [this](const std::uint8_t* packet, int length) {
      packets_.push_back({std::vector<std::uint8_t>(packet, packet + length), clock_.NowMs()});
    };
    return listener;
  }

  // The session's frames to the line; the greeting's reply as configured.
  bool Write(const std::uint8_t* frame, std::size_t length) {
    if (length > 1 && frame[1] == packet::HELLO_REPLY) {
      if (greeting_ == Greeting::kIgnore) return true;
      if (greeting_ == Greeting::kWrongId) return WriteWrongReply();
      clock_.SleepMs(replyDelayMs_);
    }
    return host::WriteAllFd(fd_, frame, length);
  }

  bool WriteWrongReply() {
    std::uint8_t reply[packet::hello_reply::kMinLength] = {packet::HELLO_REPLY};
    packet::PutLe32(reply + packet::hello_reply::kSessionId, session_.SessionId() + 1);
    std::uint8_t frame[MaxEncodedFrameLength(sizeof reply)];
    const int length = EncodeFrame(reply, sizeof reply, frame, sizeof frame);
    return host::WriteAllFd(fd_, frame, static_cast<std::size_t>(length));
  }

  void Loop() {
    while (!stop_) {
      std::string keys;
      {
        std::lock_guard guard(lock_);
        keys.swap(pendingKeys_);
      }
      if (!keys.empty()) session_.SendKeys(keys);
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 5) <= 0) continue;
      std::uint8_t chunk[4096];
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got <= 0) continue;
      std::lock_guard guard(lock_);
      session_.FeedLine(chunk, static_cast<std::size_t>(got));
      changed_.notify_all();
    }
  }

  const int fd_;
  const board::Clock& clock_;
  const Greeting greeting_;
  const std::uint32_t replyDelayMs_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::string pendingKeys_;
  std::vector<ReceivedPacket> packets_;
  std::string console_;
  host::HostSession session_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace link_test
