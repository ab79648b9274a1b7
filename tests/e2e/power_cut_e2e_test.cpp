// Power cuts of the board program at drive C:'s write points: the list of a
// boot's points, a cut before one and a torn one, each ending the power-on as
// a reset with its cause, and the next power-on going on from what landed.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/board_process.h"
#include "tests/e2e/e2e_firmware.h"
#include "tests/event_text.h"

namespace e2e {
namespace {

constexpr char kConfig[] = "FW1=C:\\RiZezu1.bin\r\nFW2=C:\\RiZezu2.bin\r\nBOOTHISTORY=3\r\nLASTBOOT=1\r\n";
constexpr char kConfirmation[] = "FIRMWARE BOOTOK!\r\n";

class PowerCut : public testing::Test {
 protected:
  PowerCut() : board_(testing::UnitTest::GetInstance()->current_test_info()->name()) {
    board_.WriteDriveFile("RiZezu1.bin", BuildFirmware({"RiZezu1.bin", FirmwareKind::kConfirmsThenHalts}));
    board_.WriteDriveFile("RiZezu2.bin", BuildFirmware({"RiZezu2.bin", FirmwareKind::kConfirmsThenHalts}));
    board_.WriteDriveText("LOADER.CFG", kConfig);
  }
  std::vector<std::string> Lines(const std::filesystem::path& path) const {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  BoardProcess board_;
};

TEST_F(PowerCut, list_names_each_write_point_of_a_boot_in_order) {
  const auto list = board_.Folder() / "writes.txt";
  ASSERT_TRUE(board_.Start({"--boots", "1", "--time-scale", "10", "--nic", "none", "--list-writes", list.string()}));
  EXPECT_EQ(board_.Wait(), 0);
  const std::vector<std::string> expected = {
      "1 create 0 LOADCFG.TMP",
      "2 write 67 LOADCFG.TMP",
      "3 rename 0 LOADCFG.TMP -> LOADCFG.NEW",
      "4 remove 0 LOADER.CFG",
      "5 rename 0 LOADCFG.NEW -> LOADER.CFG",
      "6 write 18 LOADER.CFG",  // the firmware's confirmation
  };
  EXPECT_EQ(Lines(list), expected);
}

TEST_F(PowerCut, before_a_point_ends_the_power_on_as_a_reset_and_the_next_one_boots) {
  ASSERT_TRUE(board_.Start({"--boots", "2", "--time-scale", "10", "--nic", "none", "--power-cut", "4,before"}));
  EXPECT_EQ(board_.Wait(), 0);
  const std::vector<std::string> events = board_.Events();
  const std::string all = [&] {
    std::string joined;
    for (const std::string& e : events) joined += e + "\n";
    return eventtext::Undated(joined);
  }();
  SCOPED_TRACE(all);
  EXPECT_NE(all.find("{\"event\":\"power-cut\",\"powerOn\":1,\"point\":4,\"kind\":\"before\",\"write\":\"remove\","
                     "\"file\":\"LOADER.CFG\",\"landed\":0,\"bytes\":0}"),
            std::string::npos);
  EXPECT_NE(all.find("{\"event\":\"reset\",\"powerOn\":1,\"cause\":\"power cut\"}"), std::string::npos);
  EXPECT_EQ(board_.CountEvents("handover"), 1) << "no image started before the cut";
  EXPECT_NE(all.find("{\"event\":\"halted\",\"powerOn\":2"), std::string::npos);
  EXPECT_EQ(board_.ReadDriveFile("LOADER.CFG"),
            "FW1=C:\\RIZEZU1.BIN\r\nFW2=C:\\RIZEZU2.BIN\r\nBOOTHISTORY=3\r\nLASTBOOT=1\r\n" + std::string(kConfirmation));
}

TEST_F(PowerCut, torn_confirmation_leaves_a_readable_record_and_the_other_slot_starts) {
  // Slot 1 chosen once; only slot 2 has confirmed a start so far.
  board_.WriteDriveText("LOADER.CFG", "FW1=C:\\RiZezu1.bin\r\nFW2=C:\\RiZezu2.bin\r\nBOOTHISTORY=2\r\nLASTBOOT=2\r\nSELECT=1\r\n");
  ASSERT_TRUE(board_.Start({"--boots", "2", "--time-scale", "10", "--nic", "none", "--power-cut", "6,torn,seed=5"}));
  EXPECT_EQ(board_.Wait(), 0);
  EXPECT_EQ(board_.CountEvents("power-cut"), 1);
  const std::string screen = board_.Screen();
  // Slot 1 never confirmed its start, so the next start takes slot 2.
  EXPECT_NE(screen.find("Use firmware: C:\\RIZEZU2.BIN"), std::string::npos) << screen;
  EXPECT_EQ(board_.ReadDriveFile("LOADER.CFG"),
            "FW1=C:\\RIZEZU1.BIN\r\nFW2=C:\\RIZEZU2.BIN\r\nBOOTHISTORY=2\r\nLASTBOOT=2\r\n" + std::string(kConfirmation));
}

}  // namespace
}  // namespace e2e
