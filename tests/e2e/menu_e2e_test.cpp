// The maintenance menu end to end: the board program with COM1 on a Unix
// socket, and the technician's host tool running a script on the other end.
// Cases: ESC inside the window opens the menu (MAC line in upper case) and X
// boots; no ESC boots after the window; the hidden word shows items 5 and 6
// and 6 resets the board (the next power-on boots without a host); the IP
// settings answered N, then Y, then a second round cancelled with C; and a
// processor fault in the menu path (an adapter whose data port faults) ends
// in the two fault messages and a reset.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/board_process.h"
#include "tests/e2e/e2e_firmware.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // cases name only the fields they set

namespace e2e {
namespace {

struct Addresses {
  std::array<std::uint8_t, 4> ip, dns, gw, mask;  // in the file's order
};

struct MenuRunCase {
  std::string name;
  std::string nic = "0x300,00:a0:c9:1b:2d:ef";
  int boots = 1;
  std::vector<std::string> hostSteps;  // mr417-host options after the line
  std::vector<std::string> screenInOrder;
  std::vector<std::string> screenNever;
  int powerOns = 1;
  std::vector<std::string> endsInOrder;  // the events that ended the power-ons
  std::optional<Addresses> stored;       // config.dat after the run
};
void PrintTo(const MenuRunCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Steps(std::initializer_list<std::pair<const char*, const char*>> steps) {
  std::vector<std::string> args;
  for (const auto& [option, text] : steps) {
    args.push_back(option);
    if (text != nullptr) args.push_back(text);
  }
  return args;
}

class MenuOnBoardTest : public testing::TestWithParam<MenuRunCase> {};

TEST_P(MenuOnBoardTest, host_script_drives_the_menu) {
  const MenuRunCase& c = GetParam();
  BoardProcess board("menu_" + c.name);
  board.WriteDriveFile("RIZEZU1.BIN", BuildFirmware({"RIZEZU1.BIN", FirmwareKind::kConfirmsThenHalts}));
  // Short enough for a Unix socket address.
  const std::string socket = "/tmp/mr417e2e_" + std::to_string(getpid()) + "_" + c.name.substr(0, 12) + ".sock";
  ::unlink(socket.c_str());
  ASSERT_TRUE(board.Start({"--com1", "unix:" + socket + ",server", "--nic", c.nic, "--boots",
                           std::to_string(c.boots), "--time-scale", "2"}));
  // The board listens before its first power-on.
  for (int i = 0; i < 500 && access(socket.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The session's record and its frames stay in the folder a failed run leaves.
  std::vector<std::string> hostArgs = {MR417_HOST_PROGRAM, "unix:" + socket, "--quiet", "--timeout", "30",
                                       "--log", (board.Folder() / "host.log").string(), "--trace"};
  hostArgs.insert(hostArgs.end(), c.hostSteps.begin(), c.hostSteps.end());
  const pid_t host = SpawnProcess(hostArgs, board.Folder() / "host.txt");
  ASSERT_GT(host, 0);

  EXPECT_EQ(WaitProcess(host, kHangLimit), 0) << "host script failed";
  EXPECT_EQ(board.Wait(), 0);
  ::unlink(socket.c_str());

  const std::string screen = board.Screen();
  SCOPED_TRACE("screen:\n" + screen);
  EXPECT_EQ(MissingInOrder(screen, c.screenInOrder), std::nullopt);
  for (const std::string& never : c.screenNever) EXPECT_EQ(screen.find(never), std::string::npos) << never;
  EXPECT_EQ(board.CountEvents("power-on"), c.powerOns);
  std::vector<std::string> ends;
  for (const std::string& event : board.Events()) {
    for (const char* end : {"reset", "halted", "loader-returned", "unhandled-fault"}) {
      if (event.find("\"event\":\"" + std::string(end) + "\"") != std::string::npos) ends.push_back(end);
    }
  }
  EXPECT_EQ(ends, c.endsInOrder);

  if (c.stored) {
    const std::optional<std::string> file = board.ReadDriveFile("config.dat");
    ASSERT_TRUE(file.has_value());
    ASSERT_EQ(file->size(), 131072u);  // made from an all-zero image: no file before
    std::vector<std::uint8_t> fields(file->begin() + 70, file->begin() + 86);
    std::vector<std::uint8_t> expected;
    for (const auto& quad : {c.stored->ip, c.stored->dns, c.stored->gw, c.stored->mask}) {
      expected.insert(expected.end(), quad.begin(), quad.end());
    }
    EXPECT_EQ(fields, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, MenuOnBoardTest,
    testing::Values(
        MenuRunCase{
            .name = "esc_opens_menu_x_boots",
            .hostSteps = Steps({{"--expect", "Starting loader..."}, {"--send", "\\e"}, {"--expect", "Choose ?"},
                                {"--send", "X"}, {"--goodbye", nullptr}}),
            .screenInOrder = {"Get a host PC response\n", "Starting loader...", "  Quandrel, Inc.  Oct 27, 2000\n",
                              "MAC Address=00.A0.C9.1B.2D.EF\n", "------ Loader Menu -----\n", "Choose ?",
                              "Use firmware: C:\\RiZezu1.bin\n", "Firmware RIZEZU1.BIN running"},
            .screenNever = {"Host PC No response", "[5] Revise"},
            .endsInOrder = {"halted"}},
        MenuRunCase{
            .name = "no_esc_boots_after_window",
            .hostSteps = Steps({{"--expect", "Starting loader..."}, {"--goodbye", nullptr}}),
            .screenInOrder = {"Get a host PC response\n", "Starting loader...", "Use firmware: C:\\RiZezu1.bin\n"},
            .screenNever = {"Loader Menu"},
            .endsInOrder = {"halted"}},
        MenuRunCase{
            .name = "hidden_word_then_6_resets",
            .boots = 2,
            .hostSteps = Steps({{"--expect", "Starting loader..."}, {"--send", "\\e"}, {"--expect", "Choose ?"},
                                {"--send", "zorpik"}, {"--expect", " [6] Reboot\n"}, {"--send", "6"},
                                {"--expect", "Boot system, please wait...\n"}}),
            .screenInOrder = {" [5] Revise ZAZ ODEZEV\n [6] Reboot\n [X] Exit\n", "Boot system, please wait...\n",
                              "ZAZ Odezev for MR417-K, v0.21\n", "Host PC No response\n",
                              "Use firmware: C:\\RiZezu1.bin\n"},
            .powerOns = 2,
            .endsInOrder = {"reset", "halted"}},
        MenuRunCase{
            .name = "ip_settings_no_yes_then_cancel",
            .hostSteps = Steps({{"--expect", "Starting loader..."}, {"--send", "\\e"}, {"--expect", "Choose ?"},
                                {"--send", "1"}, {"--expect", "Ip addr(current: 0.0.0.0)= ?"},
                                {"--send", "10.0.0.9\\n255.255.255.0\\n10.0.0.1\\n10.0.0.2\\n"},
                                {"--expect", "(Yes/No/Cancel)"}, {"--send", "n"},
                                {"--expect", "Ip addr(current: 10.0.0.9)= ?"}, {"--send", "\\n\\n\\n\\n"},
                                {"--expect", "(Yes/No/Cancel)"}, {"--send", "Y"},
                                {"--expect", "configuration changed\n"}, {"--expect", "Choose ?"}, {"--send", "1"},
                                {"--expect", "Ip addr(current: 10.0.0.9)= ?"}, {"--send", "1.2.3.4\\n\\n\\n\\nC"},
                                {"--expect", "Choose ?"}, {"--send", "X"}, {"--goodbye", nullptr}}),
            .screenInOrder = {"IP:10.0.0.9/ MSK:255.255.255.0/ GW:10.0.0.1/ DNS:10.0.0.2\n",
                              "IP:10.0.0.9/ MSK:255.255.255.0/ GW:10.0.0.1/ DNS:10.0.0.2\n",
                              "configuration changed\n", "IP:1.2.3.4/ MSK:255.255.255.0/ GW:10.0.0.1/ DNS:10.0.0.2\n",
                              "Use firmware: C:\\RiZezu1.bin\n"},
            .endsInOrder = {"halted"},
            .stored = Addresses{{10, 0, 0, 9}, {10, 0, 0, 2}, {10, 0, 0, 1}, {255, 255, 255, 0}}},
        MenuRunCase{
            .name = "fault_in_menu_path_resets",
            .nic = "0x300,00:a0:c9:1b:2d:ef,fault",
            .hostSteps = Steps({{"--expect", "Starting loader..."}, {"--send", "\\e"}}),
            .screenInOrder = {"Starting loader...", "Exception occurs. The H/W is not stable\n", "Try to reboot...\n"},
            .screenNever = {"MAC Address", "Use firmware", "Loader stops"},
            .endsInOrder = {"reset"}}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace e2e
