// The cable between the host tool and the board's line, pulled out for a
// span of board time once a transfer is under way: nothing passes either way
// while it is out, as with the board line's own dead spans (board/line/
// faults.h). Those count from the power-on, so on a busy machine a slow
// greeting or menu could put them over the typed name instead; these count
// from the host's first CONNECT, the start of the first transfer.
//
// The cable carries what it reads at once, and holds nothing itself: the
// socket toward the board is kept to the smallest buffer the kernel allows,
// so bytes that have not reached the board's UART when the cable goes out
// are still on the host's side, and are lost.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "board/line/faults.h"
#include "link/frame_codec.h"
#include "link/packets.h"

namespace apptest {

class PulledCable {
 public:
  static constexpr int kChunk = 256;       // bytes carried at a time, as the board's line reads them
  static constexpr int kBoardSideBuffer = 1;  // the kernel raises it to its smallest
  static constexpr std::uint64_t kMicrosPerSecond = 1000000;

  // boardFd: the host's end of the board's line. pull: when, counted from
  // the first CONNECT, and for how long the cable is out; none: never.
  PulledCable(int boardFd, const board::Clock& clock, std::optional<board::DeadSpan> pull)
      : boardFd_(boardFd), clock_(clock), pull_(pull), faults_(Spans(pull)) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toolEnds_), 0);
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC | O_NONBLOCK), 0);
    const int smallest = kBoardSideBuffer;
    setsockopt(boardFd_, SOL_SOCKET, SO_SNDBUF, &smallest, sizeof smallest);
    for (const int fd : {boardFd_, toolEnds_[0], toolEnds_[1]}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    towardBoard_ = std::thread([this] { Carry(toolEnds_[1], boardFd_, true); });
    towardTool_ = std::thread([this] { Carry(boardFd_, toolEnds_[1], false); });
  }
  ~PulledCable() {
    const char stop = 0;
    [[maybe_unused]] const ssize_t n = write(stop_[1], &stop, 1);
    towardBoard_.join();
    towardTool_.join();
    for (const int fd : {toolEnds_[0], toolEnds_[1], stop_[0], stop_[1]}) close(fd);
  }
  PulledCable(const PulledCable&) = delete;
  PulledCable& operator=(const PulledCable&) = delete;

  // The tool's end of the cable (non-blocking).
  [[nodiscard]] int ToolFd() const { return toolEnds_[0]; }

  // Board microseconds at which the cable is back in for good; none while
  // no transfer has begun, or when it is never pulled.
  [[nodiscard]] std::optional<std::uint64_t> BackAtMicros() const {
    const std::int64_t start = startMicros_.load();
    if (start < 0 || !pull_) return std::nullopt;
    return static_cast<std::uint64_t>(start) +
           static_cast<std::uint64_t>((pull_->atSeconds + pull_->forSeconds) * kMicrosPerSecond);
  }

 private:
  static board::LineFaultSettings Spans(const std::optional<board::DeadSpan>& pull) {
    board::LineFaultSettings settings;
    if (pull) settings.dead.push_back(*pull);
    return settings;
  }

  [[nodiscard]] bool Out() const {
    const std::int64_t start = startMicros_.load();
    return start >= 0 && faults_.Dead(clock_.NowMicros() - static_cast<std::uint64_t>(start));
  }

  // The transfer begins with the host's first CONNECT.
  void Watch(const std::uint8_t* bytes, ssize_t count) {
    if (startMicros_.load() >= 0) return;
    for (ssize_t i = 0; i < count; ++i) {
      if (decoder_.Feed(bytes[i]) == FrameDecoder::Event::kFrame && decoder_.PayloadLength() > 0 &&
          frame_[0] == packet::CONNECT) {
        startMicros_ = static_cast<std::int64_t>(clock_.NowMicros());
        return;
      }
    }
  }

  // Waits until fd is ready for events; false once the cable is taken away.
  bool Await(int fd, short events) const {
    pollfd ready[2] = {{stop_[0], POLLIN, 0}, {fd, events, 0}};
    while (poll(ready, 2, -1) < 0) {
      if (errno != EINTR) return false;
    }
    return ready[0].revents == 0;
  }

  void Carry(int from, int to, bool towardBoard) {
    std::uint8_t chunk[kChunk];
    while (Await(from, POLLIN)) {
      const ssize_t got = read(from, chunk, sizeof chunk);
      if (got == 0) return;
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return;
      }
      if (towardBoard) Watch(chunk, got);
      if (Out()) continue;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put = write(to, chunk + done, static_cast<std::size_t>(got - done));
        if (put > 0) {
          done += put;
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
          return;
        } else if (!Await(to, POLLOUT)) {
          return;
        }
      }
    }
  }

  const int boardFd_;
  const board::Clock& clock_;
  const std::optional<board::DeadSpan> pull_;
  const board::LineFaults faults_;
  int toolEnds_[2] = {-1, -1};
  int stop_[2] = {-1, -1};
  std::atomic<std::int64_t> startMicros_{-1};
  std::vector<std::uint8_t> frame_ = std::vector<std::uint8_t>(kFrameEncodeBufferSize);
  FrameDecoder decoder_{frame_.data(), static_cast<int>(frame_.size())};
  std::thread towardBoard_;  // last: start once everything above exists
  std::thread towardTool_;
};

}  // namespace apptest
