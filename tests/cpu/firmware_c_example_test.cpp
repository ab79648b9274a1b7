// The C firmware example (examples/firmware-c), built by the board's 32-bit
// compiler and sealed by mr417-image, booted by the board program as a
// firmware developer would try it: RiZezu1.bin on the drive, two power-ons.
// The image must be laid out for the loader (every section at its relative
// address in the file, a .stack section); on the board it must print, take
// the stack top the launcher passed as its C argument, confirm its start so
// that the loader chooses it again, and reset the board.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image/load_window.h"
#include "image/pe_headers.h"
#include "tests/e2e/board_process.h"

namespace {

constexpr char kStackTopLabel[] = "ESPVal = ";        // the launcher's report of the stack top
constexpr char kFirmwareStackLabel[] = "Stack top: ";  // the firmware's report of its argument
constexpr int kHexDigits = 8;

std::vector<std::uint8_t> ReadImage() {
  std::ifstream in(MR417_C_FIRMWARE_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The eight hex digits after the first `label` at or after `from`, or "".
std::string HexAfter(const std::string& screen, const std::string& label, std::size_t from = 0) {
  const std::size_t at = screen.find(label, from);
  return at == std::string::npos ? "" : screen.substr(at + label.size(), kHexDigits);
}

TEST(CFirmwareExample, image_lies_in_the_file_as_it_runs) {
  const std::vector<std::uint8_t> image = ReadImage();
  ASSERT_FALSE(image.empty()) << "no image at " << MR417_C_FIRMWARE_IMAGE;
  EXPECT_LE(image.size(), kLoadWindowSize);
  PeHeaders headers;
  ASSERT_EQ(WalkPeHeaders(image.data(), static_cast<std::uint32_t>(image.size()), &headers), PeWalkStatus::kOk);
  EXPECT_TRUE(headers.HasStack());
  for (std::uint32_t i = 0; i < headers.sectionCount; ++i) {
    const PeSection section = ReadPeSection(image.data(), headers, i);
    SCOPED_TRACE(section.name);
    EXPECT_EQ(section.rawOffset, section.virtualAddress);
    EXPECT_LE(section.virtualAddress + section.virtualSize, section.rawOffset + section.rawSize)
        << "part of the section is not in the file: the loader neither clears it (zero-initialised data "
           "would not be zero) nor keeps what follows at its address";
  }
}

TEST(CFirmwareExample, boots_prints_confirms_and_resets_and_is_chosen_again) {
  const std::vector<std::uint8_t> image = ReadImage();
  ASSERT_FALSE(image.empty());
  e2e::BoardProcess board("c_firmware_example");
  board.WriteDriveFile("RiZezu1.bin", image);
  ASSERT_TRUE(board.Start({"--boots", "2", "--time-scale", "10", "--nic", "none"}));
  EXPECT_EQ(board.Wait(), 0);

  const std::string screen = board.Screen();
  SCOPED_TRACE("screen:\n" + screen);
  EXPECT_EQ(e2e::MissingInOrder(screen, {"Use firmware: C:\\RiZezu1.bin\n", "C firmware example running\r\n",
                                         "Start confirmed\r\n", "Resetting the board\r\n",
                                         "Use firmware: C:\\RIZEZU1.BIN\n", "C firmware example running\r\n",
                                         "Start confirmed\r\n", "Resetting the board\r\n"}),
            std::nullopt);
  // The launcher's stack top arrives as the C entry's argument.
  const std::string launched = HexAfter(screen, kStackTopLabel);
  EXPECT_EQ(launched.size(), static_cast<std::size_t>(kHexDigits));
  EXPECT_EQ(HexAfter(screen, kFirmwareStackLabel, screen.find(kStackTopLabel)), launched);

  const std::optional<std::string> cfg = board.ReadDriveFile("LOADER.CFG");
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(e2e::TextLines(*cfg),
            (std::vector<std::string>{"FW1=C:\\RIZEZU1.BIN", "BOOTHISTORY=1", "LASTBOOT=1", "FIRMWARE BOOTOK!"}));

  EXPECT_EQ(board.CountEvents("power-on"), 2);
  EXPECT_EQ(board.CountEvents("firmware-confirmation"), 2);
  const std::vector<std::string> events = board.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find("\"event\":\"reset\""), std::string::npos) << events.back();
  EXPECT_NE(events.back().find("\"cause\":\"firmware\""), std::string::npos) << events.back();
}

}  // namespace
