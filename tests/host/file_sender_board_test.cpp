// The host's file sender against the loader's own receiving side: the
// board's host link, its connection and file receiver, COM1's UART model and
// the socket back-end, with the host tool's session and sender at the far
// end. Board time runs faster than host time; the sender keeps host time.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "host/file_sender.h"
#include "host/host_session.h"
#include "host/os/line.h"
#include "link/file_receiver.h"
#include "platform/kernel.h"
#include "tests/link/link_bench.h"
#include "tests/serial/com1_wiring.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = host::FileSender::Clock;

constexpr int kService = 128;
constexpr std::int32_t kCapacity = 2097152;  // the update command's image buffer
constexpr DWORD kDoneLimitMs = 600000;       // board time; never reached unless broken
constexpr auto kHostPatience = std::chrono::seconds(120);
constexpr double kTimeScale = serial_test::kSanitizedBuild ? 1 : 5;  // board ms per host ms

// The host tool's end of the line: its session answers the greeting and
// hands each request to a file sender, as the tool's loop does.
class HostEnd {
 public:
  HostEnd(int fd, Bytes file, bool refuse)
      : fd_(fd),
        file_(std::move(file)),
        refuse_(refuse),
        session_([this](const std::uint8_t* bytes, std::size_t length) { return host::WriteAllFd(fd_, bytes, length); },
                 Listener()),
        thread_([this] { Loop(); }) {}
  ~HostEnd() {
    stop_ = true;
    thread_.join();
  }
  HostEnd(const HostEnd&) = delete;
  HostEnd& operator=(const HostEnd&) = delete;

  // The sender's outcome, once it has one.
  std::optional<std::pair<bool, std::string>> Outcome() {
    std::lock_guard guard(lock_);
    return outcome_;
  }

 private:
  host::HostSession::Listener Listener() {
    host::HostSession::Listener listener;
    listener.requested = [this](host::RequestKind, std::string_view) {
      sender_ = std::make_unique<host::FileSender>(
          host::FileSender::Settings{},
          host::FileSender::Callbacks{[this](const Bytes& p) { return session_.SendPacket(p); },
                                      [this] { return session_.NextSequence(); }, nullptr,
                                      [this](bool ok, const std::string& message) {
                                        std::lock_guard guard(lock_);
                                        outcome_ = {ok, message};
                                      },
                                      nullptr});
      if (refuse_) {
        sender_->Refuse("\"missing.bin\" is not in the served folder", Clock::now());
      } else {
        sender_->Start(file_, Clock::now());
      }
    };
    listener.connectionPacket = [this](const std::uint8_t* packet, int length) {
      return sender_ != nullptr && sender_->OnPacket(packet, length, Clock::now());
    };
    return listener;
  }

  void Loop() {
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 5) > 0) {
        std::uint8_t chunk[4096];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got > 0) session_.FeedLine(chunk, static_cast<std::size_t>(got));
      }
      if (sender_ == nullptr) continue;
      const auto deadline = sender_->NextDeadline();
      if (deadline && *deadline <= Clock::now()) sender_->Tick(Clock::now());
    }
  }

  const int fd_;
  const Bytes file_;
  const bool refuse_;
  std::mutex lock_;
  std::optional<std::pair<bool, std::string>> outcome_;
  std::unique_ptr<host::FileSender> sender_;  // the loop's thread alone touches it
  host::HostSession session_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once everything above exists
};

class SenderBoardTest : public ::testing::Test {
 protected:
  void TearDown() override {
    host_.reset();
    const auto limit = std::chrono::steady_clock::now() + kHostPatience;
    while (CFileReceiver::Alive() != 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(CFileReceiver::Alive(), 0);
    link_.reset();
    wiring_.PowerOff();
  }

  void PowerOn(Bytes file, bool refuse) {
    ASSERT_NO_FATAL_FAILURE(wiring_.PowerOn(kTimeScale));
    host_ = std::make_unique<HostEnd>(wiring_.HostFd(), std::move(file), refuse);
  }

  // Runs a session whose menu asks for one file, as the update command does.
  std::int32_t Receive(Bytes& buffer) {
    std::int32_t length = kCapacity;
    DWORD waited = WAIT_FAILED;
    link_->menu = [&](link_test::ScriptedLink& link) {
      const HANDLE done = CreateEventA(nullptr, 1, 0, nullptr);
      ASSERT_EQ(link.StartFileReceiver(kService, buffer.data(), done, &length), 1);
      link.SendFileRequest("FW.BIN");
      waited = WaitForSingleObject(done, kDoneLimitMs);
      CloseHandle(done);
    };
    link_->RunSession(1);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    return length;
  }

  // Waits (host time, generous) for the host's outcome.
  std::pair<bool, std::string> HostOutcome() {
    const auto limit = std::chrono::steady_clock::now() + kHostPatience;
    while (!host_->Outcome() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return host_->Outcome().value_or(std::pair<bool, std::string>{false, "no outcome"});
  }

  std::string Screen() const { return wiring_.Screen(); }

  std::unique_ptr<link_test::ScriptedLink> link_ = std::make_unique<link_test::ScriptedLink>();
  serial_test::Com1Wiring wiring_;
  std::unique_ptr<HostEnd> host_;
};

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + i / 509) & 0xFF);
  return bytes;
}

// Seven blocks, the last one short, over more than one window's worth of
// the loader's pace: every byte arrives, the host reports success.
TEST_F(SenderBoardTest, file_of_several_blocks_arrives_whole) {
  const Bytes file = Pattern(6 * 32752 + 1234);
  PowerOn(file, false);
  Bytes buffer(kCapacity, 0);
  const std::int32_t length = Receive(buffer);
  ASSERT_EQ(length, static_cast<std::int32_t>(file.size())) << Screen();
  EXPECT_TRUE(std::equal(file.begin(), file.end(), buffer.begin()));
  const auto [ok, message] = HostOutcome();
  EXPECT_TRUE(ok) << message;
  EXPECT_NE(Screen().find("transfer completed\n"), std::string::npos) << Screen();
  EXPECT_EQ(Screen().find("nRcvCnt!=nFileSize"), std::string::npos) << Screen();
}

// A request the host cannot serve ends the board's receiver at once with the
// host's CLOSE, not after the loader's 30 s read limit.
TEST_F(SenderBoardTest, refused_request_ends_the_boards_receiver) {
  PowerOn({}, true);
  Bytes buffer(kCapacity, 0);
  const std::uint32_t before = GetTickCount();
  EXPECT_EQ(Receive(buffer), 0);
  EXPECT_LT(GetTickCount() - before, 30000u) << "ended by the read limit, not by the CLOSE";
  // The host closes right after the loader accepts. A receiver that wakes
  // only after the CLOSE finds the connection shut and reports a failed
  // listen instead: both end the transfer, which is what is checked here.
  const std::string screen = Screen();
  EXPECT_TRUE(screen.find("error--remote reject\n") != std::string::npos ||
              screen.find("Listen file time-out or fails\n") != std::string::npos)
      << screen;
  const auto [ok, message] = HostOutcome();
  EXPECT_FALSE(ok);
  EXPECT_EQ(message, "\"missing.bin\" is not in the served folder");
}

}  // namespace
