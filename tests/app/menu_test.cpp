// The ESC window and the menu on the board's own console (RunMenu(1)).
// Cases: no ESC (no menu), ESC then X (the exact menu), the master code
// shown from config.dat, the MAC line in upper case with an adapter and
// none without, the hidden word in lower case after other keys, after more
// than 20 keys, broken by a menu key, and 5 typed before the word.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "board/ne2000.h"
#include "tests/app/loader_fixture.h"

namespace {

constexpr char kMenu[] =
    "------ Loader Menu -----\n [1] Set IP/DNS/GW\n [2] Update firmware\n [3] Set Master Code ...(current=%d)\n"
    " [4] Query firmware version\n";
constexpr char kHiddenItems[] = " [5] Revise ZAZ ODEZEV\n [6] Reboot\n [X] Exit\n";

std::string Menu(int masterCode) {
  char text[256];
  std::snprintf(text, sizeof text, kMenu, masterCode);
  return text;
}

struct MenuCase {
  std::string name;
  std::string keys;
  std::optional<std::array<std::uint8_t, 6>> adapterMac;  // at 0x300
  std::uint8_t masterCode = 0;
  std::vector<std::string> shownInOrder;
  std::vector<std::string> neverShown;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class RunMenuTest : public testing::TestWithParam<MenuCase> {};

TEST_P(RunMenuTest, shows_what_the_keys_open) {
  const MenuCase& c = GetParam();
  apptest::LoaderFixture fixture("menu_" + c.name);
  if (c.masterCode != 0) fixture.WriteFile("config.dat", std::vector<std::uint8_t>(90, c.masterCode));
  if (c.adapterMac) {
    board::Ne2000Config nic;
    nic.mac = *c.adapterMac;
    fixture.Board().Attach(std::make_unique<board::Ne2000>(nic), 0x300, board::Ne2000::kPortCount);
  }
  CLoader& loader = fixture.Loader();
  fixture.Type(c.keys);
  loader.RunMenu(1);

  const std::string screen = fixture.Screen();
  EXPECT_EQ(e2e::MissingInOrder(screen, c.shownInOrder), std::nullopt) << "screen:\n" << screen;
  for (const std::string& text : c.neverShown) EXPECT_EQ(screen.find(text), std::string::npos) << text << screen;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RunMenuTest,
    testing::Values(
        MenuCase{"no_escape_no_menu", "ab1X", std::nullopt, 0, {"Starting loader..."}, {"Loader Menu", "Quandrel"}},
        MenuCase{"escape_then_x",
                 "\x1bX",
                 std::nullopt,
                 0,
                 {"Starting loader...", "  Quandrel, Inc.  Oct 27, 2000\n", Menu(0) + " [X] Exit\nChoose ?X\n"},
                 {"MAC Address", "[5]"}},
        MenuCase{"master_code_from_config_dat", "\x1bX", std::nullopt, 9, {Menu(9)}, {}},
        MenuCase{"mac_line_upper_case",
                 "\x1bX",
                 std::array<std::uint8_t, 6>{0x00, 0xab, 0xcd, 0xef, 0x12, 0x3a},
                 0,
                 {"Quandrel", "MAC Address=00.AB.CD.EF.12.3A\n", "------ Loader Menu"},
                 {}},
        MenuCase{"hidden_word_lower_case_after_other_keys", "\x1bqqzorpikX", std::nullopt, 0,
                 {Menu(0) + kHiddenItems}, {}},
        MenuCase{"hidden_word_after_more_than_20_keys", "\x1b" + std::string(30, 'q') + "ZORPIKX", std::nullopt, 0,
                 {Menu(0) + kHiddenItems}, {}},
        MenuCase{"menu_key_inside_word_clears_window", "\x1bZOR4PIKX", std::nullopt, 0, {"Firmware version info..."},
                 {"[5] Revise"}},
        MenuCase{"five_before_word_not_a_menu_key", "\x1b" "5X", std::nullopt, 0, {Menu(0), Menu(0)},
                 {"[5] Revise"}}),
    testing::PrintToStringParamName());

}  // namespace
