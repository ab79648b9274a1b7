// The one-command update against a loader menu played on the line: greeting,
// ESC, the menu item (behind the hidden word for the loader), the typed name,
// the file and its information text, and the verdict read from the loader's
// own messages, with one outcome per kind of failure. An information text
// that reads like a verdict does not pass for one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/served_folder.h"
#include "host/update_plan.h"
#include "tests/host/board_peer.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;
using host::UpdateTarget;
using host::UpdateVerdict;

constexpr const char* kMenu = "------ Loader Menu -----\n [1] Set IP/DNS/GW\n [2] Update firmware\n [X] Exit\nChoose ?";
constexpr const char* kHiddenMenu =
    "------ Loader Menu -----\n [2] Update firmware\n [5] Revise ZAZ ODEZEV\n [6] Reboot\n [X] Exit\nChoose ?";
const std::string kImage(70000, 'i');
// The technician's own text, which the loader shows after a firmware update.
const std::string kInfo = "Failed to update firmware? No: build 17\nChoose ?\n";

// The loader's menu as far as an update goes; `verdict` plays what follows the file.
void PlayLoader(BoardPeer& peer, UpdateTarget target, const std::string& name,
                const std::function<void(BoardPeer&)>& verdict) {
  peer.Send(Packet(packet::HELLO, {1, packet::hello::kVersionValue, 77}));
  peer.Print("Starting loader...");
  ASSERT_TRUE(peer.WaitKeys("\x1b"));
  peer.Print(kMenu);
  if (target == UpdateTarget::kLoader) {
    ASSERT_TRUE(peer.WaitKeys("ZORPIK"));
    for (int i = 0; i < 5; ++i) peer.Print(std::string("\n") + kMenu);
    peer.Print(std::string("\n") + kHiddenMenu);
    ASSERT_TRUE(peer.WaitKeys("5"));
  } else {
    ASSERT_TRUE(peer.WaitKeys("2"));
  }
  peer.Print("\n");
  peer.Print("Enter file name =?");
  peer.keys.clear();
  ASSERT_TRUE(peer.WaitKeys("\n"));
  EXPECT_EQ(peer.keys, name + "\n") << "the name without its folder, ended by LF alone";
  peer.Print("you typed file name=" + name + "\n");
  FakeLoader image;
  peer.loader = &image;
  peer.Request(packet::FILE_REQUEST, name);
  peer.Print("Press any key to abort...\n");
  // A refused file: CONNECT and CLOSE; a served one: its FINISH.
  ASSERT_TRUE(peer.PumpUntil([&] { return image.finishes > 0 || image.closesFromHost > 0; }));
  if (image.closesFromHost > 0) {
    peer.Print(std::string("\n") + kMenu);
    return;
  }
  EXPECT_EQ(image.received, Bytes(kImage.begin(), kImage.end()));
  peer.Print("Server received " + std::to_string(image.received.size()) + " bytes\n");
  verdict(peer);
}

void FirmwareStored(BoardPeer& peer) {
  peer.Print("Start to update firmware...\n");
  FakeLoader info;
  peer.loader = &info;
  peer.Request(packet::INFO_REQUEST, "fw.bin");
  ASSERT_TRUE(peer.PumpUntil([&] { return info.finishes > 0; }));
  peer.Print("Server received firmware information as follows:\n");
  for (const char c : std::string(info.received.begin(), info.received.end())) peer.Print(std::string(1, c));
  peer.Print("\nUpdate firmware successfully\n");
  peer.Print(kMenu);
}

std::function<void(BoardPeer&)> Says(const std::string& text) {
  return [text](BoardPeer& peer) { peer.Print(text + kMenu); };
}

struct UpdateCase {
  std::string name;
  UpdateTarget target;
  std::string file;  // as typed; "missing.bin" is not in the folder
  bool boot;
  std::function<void(BoardPeer&)> verdict;
  UpdateVerdict expected;
};

void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class UpdateFlowTest : public ::testing::TestWithParam<UpdateCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-update-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::ofstream(folder_ / "fw.bin", std::ios::binary) << kImage;
    std::ofstream(folder_ / "fw.bin.nfo", std::ios::binary) << kInfo;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_P(UpdateFlowTest, verdict_follows_the_loaders_answer) {
  const UpdateCase& c = GetParam();
  host::UpdateRequest request;
  request.target = c.target;
  request.typedName = c.file;
  request.boot = c.boot;
  const host::UpdatePlan plan = host::PlanUpdate(request);
  const host::ServedFolder served(folder_);
  BoardPeer peer;
  LoopThread loop;
  host::LoopSettings settings;
  settings.lineFd = peer.HostFd();
  settings.folder = &served;
  settings.scripted = true;
  settings.script = plan.steps;
  settings.endOnFileFailure = true;
  settings.hideInfoEcho = true;
  loop.Start(settings);

  PlayLoader(peer, c.target, c.file, c.verdict);
  if (c.boot && c.expected == UpdateVerdict::kUpdated) {
    EXPECT_TRUE(peer.WaitKeys("X")) << "leaves the menu";
    peer.Send(Packet(packet::GOODBYE, {0, 9}));
  }
  // Keeps answering while the tool ends, so a last CLOSE finds its answer.
  std::optional<host::LoopResult> result;
  peer.PumpUntil([&] { return (result = loop.Result(0ms)).has_value(); });
  ASSERT_TRUE(result) << loop.Output();
  UpdateVerdict verdict{};
  ASSERT_TRUE(host::JudgeUpdate(plan, *result, &verdict)) << result->message;
  EXPECT_EQ(verdict, c.expected) << loop.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Updates, UpdateFlowTest,
    ::testing::Values(
        UpdateCase{"firmware_updated_despite_an_information_text_that_reads_like_a_failure", UpdateTarget::kFirmware,
                   "fw.bin", false, FirmwareStored, UpdateVerdict::kUpdated},
        UpdateCase{"firmware_updated_then_booted", UpdateTarget::kFirmware, "fw.bin", true, FirmwareStored,
                   UpdateVerdict::kUpdated},
        UpdateCase{"loader_updated_behind_the_hidden_word", UpdateTarget::kLoader, "fw.bin", false,
                   Says("Start to update loader...\n\nUpdate loader successfully\n"), UpdateVerdict::kUpdated},
        UpdateCase{"crc_error", UpdateTarget::kFirmware, "fw.bin", true, Says("\nCRC error! Retransmit again.\n\n"),
                   UpdateVerdict::kCrcError},
        UpdateCase{"invalid_firmware", UpdateTarget::kFirmware, "fw.bin", false, Says("\nInvalid firmware!\n\n"),
                   UpdateVerdict::kInvalidImage},
        UpdateCase{"loader_without_its_marker", UpdateTarget::kLoader, "fw.bin", false, Says("\nInvalid loader.\n"),
                   UpdateVerdict::kInvalidImage},
        UpdateCase{"firmware_not_stored", UpdateTarget::kFirmware, "fw.bin", false,
                   Says("Start to update firmware...\n\nFailed to update firmware\n"), UpdateVerdict::kInstallFailed},
        UpdateCase{"menu_back_without_a_verdict", UpdateTarget::kFirmware, "fw.bin", false, Says("\n"),
                   UpdateVerdict::kTransferFailed},
        UpdateCase{"file_the_tool_cannot_serve", UpdateTarget::kFirmware, "missing.bin", false, Says(""),
                   UpdateVerdict::kRefused}),
    [](const auto& info) { return info.param.name; });

// Nobody greets: the first wait runs out, which means no board.
TEST(UpdateFlowSilence, no_greeting_means_no_board) {
  host::UpdateRequest request;
  request.typedName = "fw.bin";
  request.waitSeconds = 0.2;
  const host::UpdatePlan plan = host::PlanUpdate(request);
  BoardPeer peer;
  LoopThread loop;
  host::LoopSettings settings;
  settings.lineFd = peer.HostFd();
  settings.scripted = true;
  settings.script = plan.steps;
  loop.Start(settings);
  const auto result = loop.Result();
  ASSERT_TRUE(result);
  UpdateVerdict verdict{};
  ASSERT_TRUE(host::JudgeUpdate(plan, *result, &verdict));
  EXPECT_EQ(verdict, UpdateVerdict::kNoBoard);
}

// The verdict's wait allows the largest image at 115,200 baud, with room to spare.
TEST(UpdatePlanTest, verdict_wait_covers_the_largest_image_on_the_line) {
  host::UpdateRequest request;
  request.typedName = "fw.bin";
  const host::UpdatePlan plan = host::PlanUpdate(request);
  double longest = 0;
  for (const host::ScriptStep& step : plan.steps) longest = std::max(longest, step.timeoutSeconds);
  EXPECT_GT(longest, 2097152.0 / 11520 * 1.2);
  EXPECT_EQ(plan.steps.front().timeoutSeconds, host::kDefaultStepTimeoutSeconds);
}

}  // namespace
}  // namespace host_test
