// A firmware update as a technician makes it: the host tool spawns the board
// program, updates the firmware in one command and leaves the menu; the board
// then boots the new image on its processor, which confirms its start. A
// second session's version query shows the new build date and the
// information text that came with the image.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/board_process.h"
#include "tests/e2e/e2e_firmware.h"
#include "tools/test_firmware.h"

namespace e2e {
namespace {

constexpr char kTimeScale[] = "4";

std::vector<std::uint8_t> Firmware(const std::string& banner, const std::string& date) {
  fwbuild::TestFirmwareOptions options;
  options.banner = banner;
  options.firmwareDate = date;
  return fwbuild::BuildTestFirmware(options);
}

// Runs mr417-host with these arguments, the board's screen going to a file of
// the board's folder; the tool's exit code.
int RunHost(const BoardProcess& board, const std::vector<std::string>& hostArgs, const std::string& boardArgs,
            const std::string& log) {
  std::vector<std::string> args = {MR417_HOST_PROGRAM, "--spawn-board", "--board-runs-on", "60", "--board-program", MR417_BOARD_PROGRAM,
                                   "--board-screen", (board.Folder() / (log + "-screen.txt")).string()};
  args.insert(args.end(), hostArgs.begin(), hostArgs.end());
  args.insert(args.end(), {"--", "--drive", board.Drive().string(), "--time-scale", kTimeScale, "--boots", "1",
                           "--events", (board.Folder() / (log + "-events.json")).string()});
  if (!boardArgs.empty()) args.push_back(boardArgs);
  const std::vector<std::string> mode = board.LoaderModeArgs();
  args.insert(args.end(), mode.begin(), mode.end());
  const pid_t host = SpawnProcess(args, board.Folder() / (log + ".txt"));
  return host > 0 ? WaitProcess(host, kHangLimit) : -1;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateOnBoard, one_command_update_then_the_new_image_boots_and_shows_its_version) {
  BoardProcess board("update_one_command");
  board.WriteDriveFile("RIZEZU1.BIN", Firmware("Old firmware running\r\n", "2024-01-01 old"));
  const auto image = Firmware("New firmware running\r\n", "2026-12-15 new");
  const std::filesystem::path served = board.Folder() / "served";
  std::filesystem::create_directories(served);
  std::ofstream(served / "NEW.BIN", std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                             static_cast<std::streamsize>(image.size()));
  std::ofstream(served / "NEW.BIN.nfo") << "Release 2.0 of the test firmware\n";

  ASSERT_EQ(RunHost(board, {"--quiet", "--update-firmware", (served / "NEW.BIN").string(), "--boot"}, "", "update"),
            0)
      << ReadText(board.Folder() / "update.txt");
  const std::string screen = ReadText(board.Folder() / "update-screen.txt");
  SCOPED_TRACE("screen:\n" + screen);
  EXPECT_EQ(MissingInOrder(screen, {"Server received", "\nUpdate firmware successfully\n",
                                    "Use firmware: C:\\RiZezu1.bin\n", "New firmware running"}),
            std::nullopt);
  const auto stored = board.ReadDriveFile("RIZEZU1.BIN");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::vector<std::uint8_t>(stored->begin(), stored->end()), image);
  const auto config = board.ReadDriveFile("LOADER.CFG");
  ASSERT_TRUE(config);
  EXPECT_NE(config->find("FIRMWARE BOOTOK!"), std::string::npos) << "the new image confirmed its start";

  ASSERT_EQ(RunHost(board,
                    {"--timeout", "60", "--expect", "Starting loader", "--send", "\\e", "--expect", "Choose ?",
                     "--send", "4", "--expect", "Firmware file=", "--expect", "Choose ?", "--send", "x",
                     "--goodbye"},
                    "", "query"),
            0)
      << ReadText(board.Folder() / "query.txt");
  // The boot rewrote LOADER.CFG, whose paths read back in upper case.
  const std::string query = ReadText(board.Folder() / "query.txt");
  EXPECT_EQ(MissingInOrder(query, {"Search firmware hardcode info...<FirmwareDate:2026-12-15 new>\n",
                                   "Firmware version info...\nRelease 2.0 of the test firmware\n",
                                   "Firmware file=C:\\RIZEZU1.BIN\n"}),
            std::nullopt)
      << query;
}

// The CRC-16 the board reports when it starts a loader file: its trailer.
std::string TrailerCrc(const std::vector<std::uint8_t>& file) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X%02X", file[file.size() - 2], file[file.size() - 1]);
  return text;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  const std::string text = ReadText(path);
  return {text.begin(), text.end()};
}

// A loader update over the line replaces C:\Loader.exe, and the next power-on
// starts the new one on the board's processor: told apart from the old one by
// the CRC-16 the board reports as it starts it.
TEST(UpdateOnBoard, loader_update_starts_the_new_loader_at_the_next_power_on) {
  if (!BoardProcess::ImageMode()) GTEST_SKIP() << "the loader runs natively: no C:\\Loader.exe is started";
  if (std::string(MR417_LOADER_IMAGE_SECOND).empty()) GTEST_SKIP() << "no second loader build";
  BoardProcess board("loader_update");
  board.WriteDriveFile("RIZEZU1.BIN", Firmware("Firmware running\r\n", "2024-01-01"));
  const std::vector<std::uint8_t> second = ReadBytes(MR417_LOADER_IMAGE_SECOND);
  ASSERT_GT(second.size(), 2u);

  ASSERT_EQ(RunHost(board, {"--quiet", "--update-loader", MR417_LOADER_IMAGE_SECOND, "--boot"}, "", "update"), 0)
      << ReadText(board.Folder() / "update.txt");
  const std::string updateEvents = ReadText(board.Folder() / "update-events.json");
  ASSERT_EQ(updateEvents.find("\"crc16\":\"" + TrailerCrc(second) + "\""), std::string::npos)
      << "the first power-on ran the first build";
  const auto stored = board.ReadDriveFile("LOADER.EXE");
  ASSERT_TRUE(stored);
  EXPECT_EQ(std::vector<std::uint8_t>(stored->begin(), stored->end()), second);

  ASSERT_TRUE(board.Start({"--boots", "1", "--time-scale", "10", "--nic", "none"}));
  EXPECT_EQ(board.Wait(), 0);
  const std::vector<std::string> events = board.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events[1].find("\"event\":\"loader-start\""), std::string::npos) << events[1];
  EXPECT_NE(events[1].find("\"crc16\":\"" + TrailerCrc(second) + "\""), std::string::npos) << events[1];
  EXPECT_EQ(MissingInOrder(board.Screen(), {"Firmware running"}), std::nullopt) << board.Screen();
}

}  // namespace
}  // namespace e2e
