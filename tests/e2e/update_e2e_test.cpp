// A firmware update as a technician makes it: the host tool spawns the board
// program, updates the firmware in one command and leaves the menu; the board
// then boots the new image on its processor, which confirms its start. A
// second session's version query shows the new build date and the
// information text that came with the image.
#include <gtest/gtest.h>

#include <chrono>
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
  return host > 0 ? WaitProcess(host, std::chrono::seconds(180)) : -1;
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

}  // namespace
}  // namespace e2e
