// The board program from power-on to a started firmware, over several power
// cycles, with no host PC on COM1 (so no menu is offered). Each case sets up
// drive C:, runs the program and checks the screen in order, LOADER.CFG line
// by line, the beeps and how the run ended. Cases: no LOADER.CFG with a good
// slot 1 (and its confirmation read back at the next power-on), a slot 2
// that never confirms (the next start goes back to slot 1), a one-shot
// select of slot 2, a missing chosen file (falls back to C:\RiZezu1.bin while
// LASTBOOT keeps the chosen slot), an unreadable C:\RiZezu1.bin tried twice
// before C:\RiZezu2.bin, a persistent CRC error (three lines, ten beeps,
// reset), a file without the firmware marker, and a file that is no PE image.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/board_process.h"
#include "tests/e2e/e2e_firmware.h"

// Cases name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace e2e {
namespace {

struct BootCase {
  std::string name;
  std::vector<DriveFirmware> files;
  std::optional<std::string> loaderCfg;            // written as is; nullopt: no file
  int boots = 1;
  std::vector<std::string> screenInOrder;
  std::vector<std::string> screenNever;
  std::vector<std::pair<std::string, int>> screenCounts;  // lines that must occur exactly so often
  std::optional<std::vector<std::string>> cfgAfter;  // nullopt: LOADER.CFG must not exist
  int beeps = 0;
  int powerOns = 1;
  std::string lastEnd;                               // event that ended the last power-on
  int exitCode = 0;
};
void PrintTo(const BootCase& c, std::ostream* os) { *os << c.name; }

constexpr char kCfgBothSlots[] = "FW1=C:\\RiZezu1.bin\r\nFW2=C:\\RiZezu2.bin\r\n";

class BootOnBoardTest : public testing::TestWithParam<BootCase> {};

TEST_P(BootOnBoardTest, power_cycles_end_as_expected) {
  const BootCase& c = GetParam();
  BoardProcess board(c.name);
  for (const DriveFirmware& file : c.files) board.WriteDriveFile(file.name, BuildFirmware(file));
  if (c.loaderCfg) board.WriteDriveText("LOADER.CFG", *c.loaderCfg);

  board.Start({"--boots", std::to_string(c.boots), "--time-scale", "10", "--nic", "none"});
  EXPECT_EQ(board.Wait(), c.exitCode);

  const std::string screen = board.Screen();
  SCOPED_TRACE("screen:\n" + screen);
  EXPECT_EQ(MissingInOrder(screen, c.screenInOrder), std::nullopt);
  for (const std::string& never : c.screenNever) EXPECT_EQ(screen.find(never), std::string::npos) << never;
  for (const auto& [line, count] : c.screenCounts) EXPECT_EQ(CountOccurrences(screen, line), count) << line;

  const std::optional<std::string> cfg = board.ReadDriveFile("LOADER.CFG");
  if (c.cfgAfter) {
    ASSERT_TRUE(cfg.has_value()) << "no LOADER.CFG";
    EXPECT_EQ(TextLines(*cfg), *c.cfgAfter);
  } else {
    EXPECT_FALSE(cfg.has_value()) << *cfg;
  }
  EXPECT_EQ(board.CountEvents("beep"), c.beeps);
  EXPECT_EQ(board.CountEvents("power-on"), c.powerOns);
  const std::vector<std::string> events = board.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find("\"event\":\"" + c.lastEnd + "\""), std::string::npos) << events.back();
}

INSTANTIATE_TEST_SUITE_P(
    Drives, BootOnBoardTest,
    testing::Values(
        BootCase{
            .name = "no_config_good_slot1_then_confirmed_slot1_again",
            .files = {{"RIZEZU1.BIN", FirmwareKind::kConfirmsThenResets}},
            .boots = 2,
            .screenInOrder = {"ZAZ Odezev for MR417-K, v0.21\n", "Host PC No response\n",
                              "Use firmware: C:\\RiZezu1.bin\n", "Firmware RIZEZU1.BIN running",
                              "Host PC No response\n", "Use firmware: C:\\RIZEZU1.BIN\n",
                              "Firmware RIZEZU1.BIN running"},
            .screenNever = {"Starting loader...", "Loader stops"},
            .cfgAfter = {{"FW1=C:\\RIZEZU1.BIN", "BOOTHISTORY=1", "LASTBOOT=1", "FIRMWARE BOOTOK!"}},
            .powerOns = 2,
            .lastEnd = "reset"},
        BootCase{
            .name = "unconfirmed_slot2_goes_back_to_slot1",
            .files = {{"RIZEZU1.BIN", FirmwareKind::kConfirmsThenHalts},
                      {"RIZEZU2.BIN", FirmwareKind::kResetsWithoutConfirming}},
            .loaderCfg = std::string(kCfgBothSlots) + "BOOTHISTORY=0\r\nLASTBOOT=1\r\n",
            .boots = 3,
            .screenInOrder = {"Use firmware: C:\\RIZEZU2.BIN\n", "Firmware RIZEZU2.BIN running",
                              "Use firmware: C:\\RIZEZU1.BIN\n", "Firmware RIZEZU1.BIN running"},
            .cfgAfter = {{"FW1=C:\\RIZEZU1.BIN", "FW2=C:\\RIZEZU2.BIN", "BOOTHISTORY=0", "LASTBOOT=1",
                          "FIRMWARE BOOTOK!"}},
            .powerOns = 2,
            .lastEnd = "halted"},
        BootCase{
            .name = "select_2_is_used_once",
            .files = {{"RIZEZU1.BIN", FirmwareKind::kConfirmsThenHalts},
                      {"RIZEZU2.BIN", FirmwareKind::kConfirmsThenHalts}},
            .loaderCfg = std::string(kCfgBothSlots) + "BOOTHISTORY=1\r\nLASTBOOT=1\r\nselect=2\r\n",
            .screenInOrder = {"Use firmware: C:\\RIZEZU2.BIN\n", "Firmware RIZEZU2.BIN running"},
            .cfgAfter = {{"FW1=C:\\RIZEZU1.BIN", "FW2=C:\\RIZEZU2.BIN", "BOOTHISTORY=1", "LASTBOOT=2",
                          "FIRMWARE BOOTOK!"}},
            .lastEnd = "halted"},
        BootCase{
            .name = "missing_chosen_file_falls_back_to_slot1_default",
            .files = {{"RIZEZU1.BIN", FirmwareKind::kConfirmsThenHalts}},
            .loaderCfg = "FW1=C:\\RiZezu1.bin\r\nFW2=C:\\GONE.BIN\r\nBOOTHISTORY=3\r\nLASTBOOT=1\r\nSELECT=2\r\n",
            .screenInOrder = {"open file C:\\GONE.BIN error\n", "Use firmware: C:\\RiZezu1.bin\n",
                              "Firmware RIZEZU1.BIN running"},
            .cfgAfter = {{"FW1=C:\\RIZEZU1.BIN", "FW2=C:\\GONE.BIN", "BOOTHISTORY=3", "LASTBOOT=2",
                          "FIRMWARE BOOTOK!"}},
            .lastEnd = "halted"},
        BootCase{
            .name = "unreadable_slot1_default_tried_twice_then_slot2_default",
            .files = {{"RIZEZU2.BIN", FirmwareKind::kConfirmsThenHalts}},
            .screenInOrder = {"open file C:\\RiZezu1.bin error\n", "Use firmware: C:\\RiZezu2.bin\n",
                              "Firmware RIZEZU2.BIN running"},
            .screenCounts = {{"open file C:\\RiZezu1.bin error\n", 2}},
            .cfgAfter = {{"FW1=C:\\RiZezu1.bin", "BOOTHISTORY=0", "LASTBOOT=1", "FIRMWARE BOOTOK!"}},
            .lastEnd = "halted"},
        BootCase{
            .name = "persistent_crc_error_three_lines_ten_beeps_reset",
            .files = {{"RIZEZU1.BIN", FirmwareKind::kBadCrc}, {"RIZEZU2.BIN", FirmwareKind::kConfirmsThenHalts}},
            .screenInOrder = {"CRC error on C:\\RiZezu1.bin\n"},
            .screenNever = {"Use firmware", "Loader stops"},
            .screenCounts = {{"CRC error on C:\\RiZezu1.bin\n", 3}},
            .cfgAfter = std::nullopt,
            .beeps = 10,
            .lastEnd = "reset"},
        BootCase{
            .name = "no_firmware_marker_invalid_firmware_reset",
            .files = {{"RIZEZU1.BIN", FirmwareKind::kNoMarker}},
            .screenInOrder = {"Invalid firmware\n"},
            .screenNever = {"Use firmware", "CRC error"},
            .cfgAfter = std::nullopt,
            .lastEnd = "reset"},
        BootCase{
            .name = "not_a_pe_image_returns_to_main",
            .files = {{"RIZEZU1.BIN", FirmwareKind::kNotPe}},
            .screenInOrder = {"Use firmware: C:\\RiZezu1.bin\n", "\nNo PE Executable Detected\n",
                              "Nerver go to here\n", "Loader stops\n"},
            .cfgAfter = {{"FW1=C:\\RiZezu1.bin", "BOOTHISTORY=0", "LASTBOOT=1"}},
            .lastEnd = "loader-returned",
            .exitCode = 3}),
    testing::PrintToStringParamName());

// With no host on a line, board time on the board's processor is what the
// loader's work takes, so the same drive gives the same run: every event at
// the same board time, however busy the host was. Two power-ons of fall-backs,
// beeps and resets make the run long enough for host time to show if it leaked.
TEST(ClosedRunOnBoardTest, two_runs_of_one_drive_log_the_same_events_at_the_same_board_times) {
  if (!BoardProcess::ImageMode()) GTEST_SKIP() << "the native loader runs on host time";
  struct Run {
    std::vector<std::string> events;
    std::string screen;
  };
  const auto run = [](const std::string& name) {
    BoardProcess board(name);
    board.WriteDriveFile("RIZEZU1.BIN", BuildFirmware({"RIZEZU1.BIN", FirmwareKind::kBadCrc}));
    board.WriteDriveFile("RIZEZU2.BIN", BuildFirmware({"RIZEZU2.BIN", FirmwareKind::kConfirmsThenHalts}));
    board.Start({"--boots", "2", "--time-scale", "10", "--nic", "none"});
    EXPECT_EQ(board.Wait(), 0);
    return Run{board.Events(), board.Screen()};
  };
  const Run first = run("closed_run_first");
  const Run second = run("closed_run_second");

  EXPECT_EQ(first.events, second.events);
  EXPECT_EQ(first.screen, second.screen);
  ASSERT_FALSE(first.events.empty());
  EXPECT_EQ(CountOccurrences(first.screen, "CRC error on C:\\RiZezu1.bin\n"), 6) << first.screen;
  // Dated in board time, from each power-on: never back, and ten beeps with
  // their gaps take what the loader waits between them.
  constexpr std::string_view kDate = R"("boardMs":)";
  constexpr long kBeepGapMs = 300;
  std::vector<long> beeps;
  long last = 0;
  for (const std::string& event : first.events) {
    const std::size_t at = event.find(kDate);
    ASSERT_NE(at, std::string::npos) << event;
    const long ms = std::stol(event.substr(at + kDate.size()));
    if (event.find(R"("event":"power-on")") != std::string::npos) {
      EXPECT_EQ(ms, 0) << event;
      last = 0;
    }
    EXPECT_GE(ms, last) << event;
    last = ms;
    if (event.find(R"("event":"beep")") != std::string::npos) beeps.push_back(ms);
  }
  ASSERT_EQ(beeps.size(), 20u);
  EXPECT_GE(beeps[9] - beeps[0], 9 * kBeepGapMs);
}

}  // namespace
}  // namespace e2e
