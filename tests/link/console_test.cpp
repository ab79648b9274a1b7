// The console layer once a host answered: keys and lines from the host's
// CONSOLE packets, output to both the board's screen and the host.
//
// Line editing covers: carriage return kept, backspace first and in the
// middle, a lone line feed, a line cut at the caller's buffer (the rest of
// it read and dropped), and the echo of every key on the board's screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/packets.h"
#include "tests/link/link_bench.h"

namespace link_test {
namespace {

// Runs menu on a session whose host answers at once.
class ConsoleTest : public LinkBench {
 protected:
  void RunWithHost(std::function<void(ScriptedLink&)> menu) {
    PowerOn(Greeting::kAnswer);
    link_->menu = std::move(menu);
    link_->RunSession(1);
    ASSERT_EQ(link_->HostConnected(), 1);
  }
  // What the board's screen showed after the greeting's message.
  std::string ScreenAfterGreeting() {
    const std::string greeting = "Get a host PC response\n";
    const std::string screen = Screen();
    EXPECT_EQ(screen.rfind(greeting, 0), 0u);
    return screen.substr(greeting.size());
  }
};

struct LineCase {
  std::string name;
  std::string keys;
  int bufferSize;
  std::vector<std::string> lines;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class LineEditingTest : public ConsoleTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineEditingTest, host_keys_make_lines) {
  const LineCase& c = GetParam();
  std::vector<std::string> lines;
  RunWithHost([&](ScriptedLink& link) {
    peer_->SendKeys(c.keys);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // A guard past the buffer shows any write beyond it.
      std::vector<char> buffer(static_cast<std::size_t>(c.bufferSize) + 1, '#');
      link.ReadLine(buffer.data(), c.bufferSize);
      EXPECT_EQ(buffer.back(), '#') << "written past the buffer";
      lines.emplace_back(buffer.data());
    }
  });
  EXPECT_EQ(lines, c.lines);
  EXPECT_EQ(ScreenAfterGreeting(), c.keys) << "every key echoed once, locally";
  EXPECT_EQ(peer_->Console(), "") << "the host gets no echo";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineEditingTest,
    ::testing::Values(LineCase{"carriage_return_is_kept", "abc\r\n", 128, {"abc\r"}},
                      LineCase{"backspace_first_is_ignored_then_takes_one_back", "\bab\bc\n", 128, {"ac"}},
                      LineCase{"lone_line_feed_is_empty", "\n", 128, {""}},
                      LineCase{"long_line_cut_at_buffer_and_rest_dropped", "abcdefghij\nxy\n", 8,
                               {"abcdefg", "xy"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConsoleTest, host_byte_above_127_comes_back_negative) {
  std::vector<int> keys;
  RunWithHost([&](ScriptedLink& link) {
    peer_->SendKeys("1\xE0");
    keys.push_back(link.GetKey());
    keys.push_back(link.GetKey());
    keys.push_back(link.KeyAvailable());
  });
  EXPECT_EQ(keys, (std::vector<int>{'1', -32, 0}));
}

TEST_F(ConsoleTest, board_keyboard_is_not_read_while_a_host_is_connected) {
  std::string line;
  int availableAfter = -1;
  RunWithHost([&](ScriptedLink& link) {
    board_->Keys().Push("zzz\n");
    peer_->SendKeys("ok\n");
    char buffer[16];
    link.ReadLine(buffer, sizeof buffer);
    line = buffer;
    availableAfter = link.KeyAvailable();
  });
  EXPECT_EQ(line, "ok");
  EXPECT_EQ(availableAfter, 0);
  EXPECT_TRUE(board_->Keys().Available()) << "the board's keys stay untouched";
}

// The host's copy is awaited inside the menu: the session closes the port soon
// after the menu returns, and bytes still queued then would not reach the host.
TEST_F(ConsoleTest, percent_signs_reach_screen_and_host_unchanged) {
  const std::string text = "you typed file name=50%d%s.bin\n";
  RunWithHost([&](ScriptedLink& link) {
    link.Print("you typed file name=%s\n", "50%d%s.bin");
    EXPECT_TRUE(peer_->WaitUntil([&] { return peer_->ConsoleLocked() == text; })) << peer_->Console();
  });
  EXPECT_EQ(ScreenAfterGreeting(), text);
}

// A Print longer than one CONSOLE packet arrives whole, in order, in two
// packets; formatting stops at the 1,024-byte buffer instead of running past it.
TEST_F(ConsoleTest, long_print_is_cut_at_the_buffer_and_sent_in_several_packets) {
  const std::string longText(2000, 'x');
  const std::string shown(CHostLink::kConsoleTextSize - 1, 'x');
  RunWithHost([&](ScriptedLink& link) {
    link.Print("%s", longText.c_str());
    EXPECT_TRUE(peer_->WaitUntil([&] { return peer_->ConsoleLocked().size() >= shown.size(); }));
  });
  EXPECT_EQ(ScreenAfterGreeting(), shown);
  EXPECT_EQ(peer_->Console(), shown);
  const auto packets = peer_->PacketsOfType(packet::CONSOLE);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].bytes.size(), static_cast<std::size_t>(9 + packet::console::kMaxText));
  EXPECT_EQ(packet::GetLe32(&packets[1].bytes[packet::console::kSeq]),
            packet::GetLe32(&packets[0].bytes[packet::console::kSeq]) + 1);
}

}  // namespace
}  // namespace link_test
