// The board's end of a socketpair for tests of the session loop: frames
// packets to the host, collects the keys it sends, and answers its
// connection packets with a played loader connection (FakeLoader), losing
// what the FakeLoader's fault predicates say.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "host/session_loop.h"
#include "link/frame_codec.h"
#include "link/packets.h"
#include "tests/host/fake_loader.h"
#include "tests/host/test_packets.h"

namespace host_test {

using namespace std::chrono_literals;

class BoardPeer {
 public:
  BoardPeer() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    fcntl(ends_[0], F_SETFL, fcntl(ends_[0], F_GETFL) | O_NONBLOCK);
  }
  ~BoardPeer() {
    Close();
    close(ends_[0]);
  }
  BoardPeer(const BoardPeer&) = delete;
  BoardPeer& operator=(const BoardPeer&) = delete;

  [[nodiscard]] int HostFd() const { return ends_[0]; }

  void Send(const Bytes& packet) {
    Bytes frame(static_cast<std::size_t>(MaxEncodedFrameLength(static_cast<int>(packet.size()))));
    const int length =
        EncodeFrame(packet.data(), static_cast<int>(packet.size()), frame.data(), static_cast<int>(frame.size()));
    ASSERT_EQ(write(ends_[1], frame.data(), static_cast<std::size_t>(length)), length);
  }
  void Print(const std::string& text) {
    Send(Packet(packet::CONSOLE, {++sequence_, static_cast<std::int32_t>(text.size())}, text));
  }
  void Request(std::uint8_t type, const std::string& name) {
    Send(Packet(type, {++sequence_, packet::request::kOneValue, static_cast<std::int32_t>(name.size())},
                name + '\0'));
  }

  // Handles what the host sends until done() holds; false after limit.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd ready{ends_[1], POLLIN, 0};
      if (poll(&ready, 1, 20) != 1) continue;
      std::uint8_t chunk[4096];
      const ssize_t got = read(ends_[1], chunk, sizeof chunk);
      if (got <= 0) return done();
      for (ssize_t i = 0; i < got; ++i) {
        if (decoder_.Feed(chunk[i]) == FrameDecoder::Event::kFrame && decoder_.PayloadLength() > 0) {
          OnPacket(Bytes(buffer_.begin(), buffer_.begin() + decoder_.PayloadLength()));
        }
      }
    }
    return true;
  }
  // Waits for keys from the host that end with `tail`.
  bool WaitKeys(const std::string& tail) {
    return PumpUntil([&] { return keys.size() >= tail.size() && keys.compare(keys.size() - tail.size(), tail.size(), tail) == 0; });
  }
  void Close() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
  }

  std::string keys;                // every key the host sent
  FakeLoader* loader = nullptr;    // answers connection packets while set
  std::vector<Bytes> connection;   // every connection packet from the host
  int helloReplies = 0;
  std::int32_t lastHelloReply = 0;  // the session id the last answer carried

 private:
  void OnPacket(const Bytes& packet) {
    if (packet[0] == packet::CONSOLE) {
      keys.append(packet.begin() + packet::console::kText, packet.end());
    } else if (packet[0] == packet::HELLO_REPLY) {
      ++helloReplies;
      lastHelloReply = packet::GetLe32(packet.data() + packet::hello_reply::kSessionId);
    } else {
      connection.push_back(packet);
      if (loader == nullptr || (loader->lostOnWay && loader->lostOnWay(packet))) return;
      for (const Bytes& answer : loader->Handle(packet, Clock::now())) {
        if (!(loader->answerLost && loader->answerLost(answer))) Send(answer);
      }
    }
  }

  int ends_[2] = {-1, -1};
  std::int32_t sequence_ = 0;
  Bytes buffer_ = Bytes(70000);
  FrameDecoder decoder_{buffer_.data(), static_cast<int>(buffer_.size())};
};

// The session loop on its own thread; its messages go to a file, and a byte
// on its stop pipe ends it as a stop signal would.
class LoopThread {
 public:
  LoopThread() {
    char pattern[] = "/tmp/mr417-loop-XXXXXX";
    statusFd_ = mkstemp(pattern);
    statusPath_ = pattern;
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC | O_NONBLOCK), 0);
  }
  ~LoopThread() {
    if (result_.valid()) {
      Stop();
      result_.wait();
    }
    close(statusFd_);
    unlink(statusPath_.c_str());
    close(stop_[0]);
    close(stop_[1]);
  }
  void Start(host::LoopSettings settings) {
    settings.statusFd = statusFd_;
    settings.screenFd = statusFd_;
    settings.stopFd = stop_[0];
    result_ = std::async(std::launch::async, [settings] { return host::RunSessionLoop(settings); });
  }
  void Stop() {
    const unsigned char signal = SIGTERM;
    [[maybe_unused]] const ssize_t ignored = write(stop_[1], &signal, 1);
  }
  // The result once the loop ended within limit.
  std::optional<host::LoopResult> Result(std::chrono::milliseconds limit = 60s) {
    if (result_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return result_.get();
  }
  [[nodiscard]] std::string Output() const {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    for (off_t at = 0; (got = pread(statusFd_, chunk, sizeof chunk, at)) > 0; at += got) {
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }
  [[nodiscard]] bool Shows(const std::string& text) const { return Output().find(text) != std::string::npos; }

 private:
  int statusFd_ = -1;
  std::string statusPath_;
  int stop_[2] = {-1, -1};
  std::future<host::LoopResult> result_;
};

}  // namespace host_test
