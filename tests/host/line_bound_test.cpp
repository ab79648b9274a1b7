// What waits for a board that does not read stays bounded: answers to its
// greetings do not pile up (the last greeting is answered), and a new request
// drops the blocks still queued for the transfer the board gave up. The host's
// send buffer is made small, so what waits is the tool's own queue.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/served_folder.h"
#include "tests/host/board_peer.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

constexpr int kSmallSendBuffer = 4096;  // the kernel's floor is near this
constexpr int kGreetings = 20000;
constexpr std::int32_t kLastSession = 424242;
constexpr std::size_t kLargeFile = 1 << 20;  // its window holds several full blocks

class LineBoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(setsockopt(peer_.HostFd(), SOL_SOCKET, SO_SNDBUF, &kSmallSendBuffer, sizeof kSmallSendBuffer), 0);
    char pattern[] = "/tmp/mr417-bound-XXXXXX";
    folder_ = mkdtemp(pattern);
    for (const char* name : {"a.bin", "b.bin"}) {
      std::ofstream(folder_ / name, std::ios::binary) << std::string(kLargeFile, 'f');
    }
  }
  void TearDown() override { fs::remove_all(folder_); }

  BoardPeer peer_;
  LoopThread loop_;
  fs::path folder_;
};

TEST_F(LineBoundTest, greetings_from_a_board_that_does_not_read_leave_one_answer_waiting) {
  host::LoopSettings settings;
  settings.lineFd = peer_.HostFd();
  loop_.Start(settings);
  for (int i = 1; i < kGreetings; ++i) peer_.Send(Packet(packet::HELLO, {1, packet::hello::kVersionValue, i}));
  peer_.Send(Packet(packet::HELLO, {1, packet::hello::kVersionValue, kLastSession}));
  ASSERT_TRUE(peer_.PumpUntil([&] { return peer_.lastHelloReply == kLastSession; }));
  // What the send buffer took before the board's reading resumed, and no more.
  EXPECT_LT(peer_.helloReplies, kGreetings / 10);
}

TEST_F(LineBoundTest, new_request_drops_the_blocks_queued_for_the_abandoned_transfer) {
  const host::ServedFolder served(folder_);
  host::LoopSettings settings;
  settings.lineFd = peer_.HostFd();
  settings.folder = &served;
  loop_.Start(settings);
  FakeLoader first;
  peer_.loader = &first;
  peer_.Request(packet::FILE_REQUEST, "a.bin");
  // The connection is accepted, then the board reads nothing until it has
  // asked for another file.
  ASSERT_TRUE(peer_.PumpUntil([&] { return first.connects > 0; }));
  peer_.loader = nullptr;
  peer_.Request(packet::FILE_REQUEST, "b.bin");
  const auto connects = [&] {
    return std::count_if(peer_.connection.begin(), peer_.connection.end(),
                         [](const Bytes& p) { return p[0] == packet::CONNECT; });
  };
  ASSERT_TRUE(peer_.PumpUntil([&] { return connects() == 2; }));
  const auto second = std::find_if(peer_.connection.rbegin(), peer_.connection.rend(),
                                   [](const Bytes& p) { return p[0] == packet::CONNECT; });
  const auto abandoned = std::count_if(peer_.connection.begin(), second.base(),
                                       [](const Bytes& p) { return p[0] == packet::DATA; });
  // A frame already begun must end whole; the rest of the window stays behind.
  EXPECT_LE(abandoned, 1) << "blocks of the abandoned transfer went out before the new one";
}

}  // namespace
}  // namespace host_test
