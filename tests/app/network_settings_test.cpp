// Menu items 1 and 3 on the board: what they show, what they store in
// config.dat, and what they leave alone.
// SetNetworkSettings cases: four new addresses confirmed with Y (all four
// shown in one summary line), y in lower case, N asking again with the
// values just entered as current, C cancelling, a malformed text stored as 0,
// and empty lines keeping every value.
// SetMasterCode cases: the same value (silent, file untouched), an empty
// line, a change, a signed and blank-led number, a line without digits, and
// numbers outside 0..10 (refused).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/app/loader_fixture.h"

namespace {

constexpr int kFileSize = 100;  // a config.dat of 100 bytes: every field inside
constexpr int kIpAt = 70, kDnsAt = 74, kGwAt = 78, kMaskAt = 82;

// Bytes 0..99 with a pattern, so opaque bytes that change would show.
std::vector<std::uint8_t> PatternFile(std::uint8_t masterCode) {
  std::vector<std::uint8_t> bytes(kFileSize);
  for (int i = 0; i < kFileSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  bytes[0] = masterCode;
  const std::uint8_t addresses[16] = {10, 1, 1, 5, 10, 1, 1, 53, 10, 1, 1, 1, 255, 255, 0, 0};  // ip dns gw mask
  std::copy(addresses, addresses + 16, bytes.begin() + kIpAt);
  return bytes;
}

void Put(std::vector<std::uint8_t>& bytes, int at, std::vector<std::uint8_t> quad) {
  std::copy(quad.begin(), quad.end(), bytes.begin() + at);
}

struct NetCase {
  std::string name;
  std::string keys;
  std::vector<std::string> shownInOrder;
  std::vector<std::string> neverShown;
  // Expected file: the pattern with these addresses in place; nullopt: unchanged.
  std::optional<std::vector<std::uint8_t>> ip, mask, gw, dns;
};
void PrintTo(const NetCase& c, std::ostream* os) { *os << c.name; }

class SetNetworkSettingsTest : public testing::TestWithParam<NetCase> {};

TEST_P(SetNetworkSettingsTest, stores_only_on_yes) {
  const NetCase& c = GetParam();
  apptest::LoaderFixture fixture(c.name);
  const std::vector<std::uint8_t> before = PatternFile(4);
  fixture.WriteFile("config.dat", before);
  CLoader& loader = fixture.Loader();
  fixture.Type(c.keys);
  loader.SetNetworkSettings();

  const std::string screen = fixture.Screen();
  EXPECT_EQ(e2e::MissingInOrder(screen, c.shownInOrder), std::nullopt) << "screen:\n" << screen;
  for (const std::string& text : c.neverShown) EXPECT_EQ(screen.find(text), std::string::npos) << text;

  std::vector<std::uint8_t> expected = before;
  if (c.ip) Put(expected, kIpAt, *c.ip);
  if (c.mask) Put(expected, kMaskAt, *c.mask);
  if (c.gw) Put(expected, kGwAt, *c.gw);
  if (c.dns) Put(expected, kDnsAt, *c.dns);
  EXPECT_EQ(fixture.ReadFile("config.dat"), expected);
}

using Quad = std::vector<std::uint8_t>;

INSTANTIATE_TEST_SUITE_P(
    Answers, SetNetworkSettingsTest,
    testing::Values(
        NetCase{"four_addresses_yes", "192.168.1.10\n255.255.255.0\n192.168.1.1\n8.8.4.4\nY",
                {"Ip addr(current: 10.1.1.5)= ?", "subnet mask (current: 255.255.0.0)= ?",
                 "GW ip (current: 10.1.1.1)= ", "DNS ip (current: 10.1.1.53)=? ",
                 "IP:192.168.1.10/ MSK:255.255.255.0/ GW:192.168.1.1/ DNS:8.8.4.4\n",
                 "Is the configuration correct ?(Yes/No/Cancel)", "configuration changed\n"},
                {},
                Quad{192, 168, 1, 10}, Quad{255, 255, 255, 0}, Quad{192, 168, 1, 1}, Quad{8, 8, 4, 4}},
        NetCase{"lower_case_y_saves", "172.16.0.9\n\n\n\ny", {"configuration changed\n"}, {},
                Quad{172, 16, 0, 9}, std::nullopt, std::nullopt, std::nullopt},
        NetCase{"no_asks_again_with_entered_values", "10.0.0.1\n\n\n\nN\n\n10.0.0.254\n\nY",
                {"IP:10.0.0.1/ MSK:255.255.0.0/ GW:10.1.1.1/ DNS:10.1.1.53\n", "Ip addr(current: 10.0.0.1)= ?",
                 "GW ip (current: 10.1.1.1)= ", "IP:10.0.0.1/ MSK:255.255.0.0/ GW:10.0.0.254/ DNS:10.1.1.53\n",
                 "configuration changed\n"},
                {},
                Quad{10, 0, 0, 1}, std::nullopt, Quad{10, 0, 0, 254}, std::nullopt},
        NetCase{"other_key_asks_again_then_cancel", "10.0.0.1\n\n\n\nq\n\n\n\nc", {"Ip addr(current: 10.0.0.1)= ?"},
                {"configuration changed"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        NetCase{"cancel_stores_nothing", "10.0.0.1\n1.1.1.1\n2.2.2.2\n3.3.3.3\nC", {"IP:10.0.0.1/"},
                {"configuration changed"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        NetCase{"malformed_text_stored_as_zero", "10.0.0\n\n\n\nY", {"IP:0.0.0.0/ MSK:255.255.0.0/"}, {},
                Quad{0, 0, 0, 0}, std::nullopt, std::nullopt, std::nullopt},
        NetCase{"empty_lines_keep_every_value", "\n\n\n\nY",
                {"IP:10.1.1.5/ MSK:255.255.0.0/ GW:10.1.1.1/ DNS:10.1.1.53\n", "configuration changed\n"}, {},
                std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    testing::PrintToStringParamName());

struct MasterCase {
  std::string name;
  std::uint8_t current;
  std::string line;
  std::optional<std::uint8_t> stored;  // nullopt: the file stays as it was
  std::string message;                 // printed after the prompt ("" for nothing)
};
void PrintTo(const MasterCase& c, std::ostream* os) { *os << c.name; }

class SetMasterCodeTest : public testing::TestWithParam<MasterCase> {};

TEST_P(SetMasterCodeTest, changes_code_in_range_only) {
  const MasterCase& c = GetParam();
  apptest::LoaderFixture fixture("master_" + c.name);
  const std::vector<std::uint8_t> before = PatternFile(c.current);
  fixture.WriteFile("config.dat", before);
  CLoader& loader = fixture.Loader();
  fixture.Type(c.line + "\n");
  loader.SetMasterCode();

  const std::string screen = fixture.Screen();
  const std::string prompt = "Master Code = 0..10\nEnter Master Code=";
  ASSERT_EQ(screen.rfind(prompt, 0), 0u) << screen;
  std::string after = screen.substr(prompt.size());
  // Drop the local echo of the line typed.
  ASSERT_EQ(after.rfind(c.line, 0), 0u) << after;
  after = after.substr(c.line.size());
  if (!after.empty() && after.front() == '\n') after.erase(0, 1);
  EXPECT_EQ(after, c.message);

  std::vector<std::uint8_t> expected = before;
  if (c.stored) expected[0] = *c.stored;
  EXPECT_EQ(fixture.ReadFile("config.dat"), expected);
  EXPECT_EQ(loader.netConfigImage[0], c.stored.value_or(c.current));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SetMasterCodeTest,
    testing::Values(MasterCase{"same_value_silent", 7, "7", std::nullopt, ""},
                    MasterCase{"empty_line_silent", 7, "", std::nullopt, ""},
                    MasterCase{"change_to_3", 7, "3", 3, "Master code was changed\n"},
                    MasterCase{"blank_and_sign_accepted", 7, "  +10", 10, "Master code was changed\n"},
                    MasterCase{"no_digits_gives_0", 7, "abc", 0, "Master code was changed\n"},
                    MasterCase{"no_digits_when_0_silent", 0, "abc", std::nullopt, ""},
                    MasterCase{"eleven_refused", 7, "11", std::nullopt, "Master Code must be 0..10\n"},
                    MasterCase{"negative_refused", 7, "-1", std::nullopt, "Master Code must be 0..10\n"},
                    MasterCase{"300_refused_not_stored_as_44", 7, "300", std::nullopt, "Master Code must be 0..10\n"}),
    testing::PrintToStringParamName());

}  // namespace
