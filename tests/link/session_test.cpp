// The host session over the whole serial path: greeting, the wait for the
// host's reply, the menu steps, GOODBYE and the teardown order.
//
// Greeting cases: a reply after 300 ms, none, one with another session id,
// and a reply after the tick count wrapped during the wait. That reply also
// comes at 300 ms: the rest of the window is host time a loaded machine needs.
#include <gtest/gtest.h>

#include <string>

#include "link/packets.h"
#include "tests/link/link_bench.h"

namespace link_test {
namespace {

constexpr std::uint32_t kGreetingWaitMs = 1000;

struct GreetingCase {
  std::string name;
  Greeting greeting;
  std::uint32_t replyDelayMs;
  std::uint32_t tickStart;
  bool connected;
};

void PrintTo(const GreetingCase& c, std::ostream* out) { *out << c.name; }

class GreetingTest : public LinkBench, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(GreetingTest, reply_decides_the_route_and_goodbye) {
  const GreetingCase& c = GetParam();
  board::BoardConfig config;
  config.tickStart = c.tickStart;
  PowerOn(c.greeting, c.replyDelayMs, config);
  const std::uint32_t start = GetTickCount();

  link_->RunSession(1);

  const std::string expected = c.connected ? "Get a host PC response\n" : "Host PC No response\n";
  EXPECT_EQ(Screen(), expected);
  EXPECT_EQ(link_->HostConnected(), c.connected ? 1 : 0);
  EXPECT_EQ(link_->StepNames(), (std::vector<std::string>{"BeforeMenu(0)", "RunMenu(0)", "BootFirmware(0)"}));
  const std::uint32_t waited = link_->TickOf("BeforeMenu(0)") - start;
  if (c.connected) {
    EXPECT_GE(waited, c.replyDelayMs);
    EXPECT_LT(waited, kGreetingWaitMs) << "the wait ends at the reply";
  } else {
    EXPECT_GE(waited, kGreetingWaitMs);
  }

  const auto hellos = peer_->PacketsOfType(packet::HELLO);
  ASSERT_EQ(hellos.size(), 1u);
  const auto& hello = hellos[0].bytes;
  ASSERT_EQ(hello.size(), static_cast<std::size_t>(packet::hello::kLength));
  EXPECT_EQ(packet::GetLe32(&hello[packet::hello::kSeq]), 1) << "first packet of the run";
  EXPECT_EQ(packet::GetLe32(&hello[packet::hello::kVersion]), 257);
  EXPECT_EQ(packet::GetLe32(&hello[packet::hello::kSessionId]), link_->SessionId());
  EXPECT_LE(link_->SessionId(), 32767);

  // GOODBYE leaves before the teardown, so it is on the line before the boot step.
  if (c.connected) {
    ASSERT_TRUE(peer_->WaitUntil([&] { return peer_->PacketCountLocked() >= 2; }));
    const auto goodbyes = peer_->PacketsOfType(packet::GOODBYE);
    ASSERT_EQ(goodbyes.size(), 1u);
    EXPECT_EQ(goodbyes[0].bytes.size(), static_cast<std::size_t>(packet::goodbye::kLength));
    EXPECT_EQ(packet::GetLe32(&goodbyes[0].bytes[packet::goodbye::kSeq]), 2);
    EXPECT_LE(static_cast<std::int32_t>(goodbyes[0].tick - link_->TickOf("BootFirmware(0)")), 0);
  } else {
    EXPECT_TRUE(peer_->PacketsOfType(packet::GOODBYE).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, GreetingTest,
    ::testing::Values(GreetingCase{"host_answers_after_300_ms", Greeting::kAnswer, 300, 0, true},
                      GreetingCase{"no_host", Greeting::kIgnore, 0, 0, false},
                      GreetingCase{"reply_with_another_session_id_ignored", Greeting::kWrongId, 0, 0, false},
                      GreetingCase{"tick_count_wraps_during_the_wait", Greeting::kAnswer, 300, 0xFFFFFFFFu - 200,
                                   true}),
    [](const auto& info) { return info.param.name; });

TEST_F(LinkBench, session_without_port_sends_nothing_and_uses_the_board_console) {
  PowerOn(Greeting::kAnswer);
  board_->Keys().Push("k");
  int key = 0;
  link_->beforeMenu = [](ScriptedLink& link) { link.Print("%s", "50% local\n"); };
  link_->menu = [&](ScriptedLink& link) { key = link.GetKey(); };

  link_->RunSession(0);

  EXPECT_EQ(link_->StepNames(), (std::vector<std::string>{"BeforeMenu(1)", "RunMenu(1)", "BootFirmware(1)"}));
  EXPECT_EQ(key, 'k');
  EXPECT_EQ(Screen(), "50% local\nk");
  board_->Clock().SleepMs(200);
  EXPECT_TRUE(peer_->Packets().empty());
}

TEST_F(LinkBench, port_kept_by_the_kernel_ends_the_session_before_any_step) {
  board::BoardConfig config;
  config.kernelPort = 1;
  PowerOn(Greeting::kAnswer, 0, config);
  link_->RunSession(1);
  EXPECT_EQ(Screen(), "Open comm failed\nOpen com port 1 error\n");
  EXPECT_TRUE(link_->steps.empty());
}

// 1,500 keys while nothing reads: the ring keeps the first 1,024.
TEST_F(LinkBench, host_input_beyond_the_ring_is_lost) {
  PowerOn(Greeting::kAnswer);
  std::string sent;
  for (int i = 0; i < 1500; ++i) sent += static_cast<char>('a' + i % 26);
  std::string kept;
  link_->menu = [&](ScriptedLink& link) {
    const int before = link.framesReceived.load();
    peer_->SendKeys(sent);  // two CONSOLE packets: the host splits at the ring's size
    ASSERT_TRUE(link.WaitForFrames(before + 2));
    while (link.KeyAvailable()) kept += static_cast<char>(link.GetKey());
  };
  link_->RunSession(1);
  EXPECT_EQ(kept, sent.substr(0, 1024));
}

}  // namespace
}  // namespace link_test
