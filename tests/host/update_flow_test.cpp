// The one-command update against a loader menu played on the line: greeting,
// ESC, the menu item (behind the hidden word for the loader), the typed name,
// the file and its information text, and the verdict read from the loader's
// own messages, with one outcome per kind of failure. Neither an information
// text nor a file name that reads like a verdict passes for one: the loader
// echoes the typed name before it asks for the file.
//
// Then what the tool can know when the line fails: silent after the whole
// image went out (unknown), silent before (failed), the board closing after
// the whole image (its own verdict decides), the board restarting during the
// transfer (failed, at once) or after it (unknown), and no verdict after a
// finished transfer (unknown).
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
constexpr const char* kMissing = "missing.bin";  // never written to the folder
// The technician's own text, which the loader shows after a firmware update.
const std::string kInfo = "Failed to update firmware? No: build 17\nChoose ?\n";

// The loader's menu up to its request for the file, the typed name echoed.
void PlayUpToRequest(BoardPeer& peer, UpdateTarget target, const std::string& name) {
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
}

// The loader's menu as far as an update goes; `verdict` plays what follows the file.
void PlayLoader(BoardPeer& peer, UpdateTarget target, const std::string& name,
                const std::function<void(BoardPeer&, const std::string&)>& verdict) {
  PlayUpToRequest(peer, target, name);
  if (::testing::Test::HasFatalFailure()) return;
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
  verdict(peer, name);
}

void FirmwareStored(BoardPeer& peer, const std::string& name) {
  peer.Print("Start to update firmware...\n");
  FakeLoader info;
  peer.loader = &info;
  peer.Request(packet::INFO_REQUEST, name);
  ASSERT_TRUE(peer.PumpUntil([&] { return info.finishes > 0; }));
  peer.Print("Server received firmware information as follows:\n");
  for (const char c : std::string(info.received.begin(), info.received.end())) peer.Print(std::string(1, c));
  peer.Print("\nUpdate firmware successfully\n");
  peer.Print(kMenu);
}

std::function<void(BoardPeer&, const std::string&)> Says(const std::string& text) {
  return [text](BoardPeer& peer, const std::string&) { peer.Print(text + kMenu); };
}

// The loop as the one-command update runs it, against the played board.
host::LoopSettings UpdateSettings(const host::UpdatePlan& plan, BoardPeer& peer, const host::ServedFolder& served) {
  host::LoopSettings settings;
  settings.lineFd = peer.HostFd();
  settings.folder = &served;
  settings.scripted = true;
  settings.script = plan.steps;
  settings.endOnFileFailure = true;
  settings.hideInfoEcho = true;
  settings.verdictStep = plan.verdictStep;
  return settings;
}

struct UpdateCase {
  std::string name;
  UpdateTarget target;
  std::string file;  // as typed; kMissing is not in the folder
  bool boot;
  std::function<void(BoardPeer&, const std::string&)> verdict;
  UpdateVerdict expected;
};

void PrintTo(const UpdateCase& c, std::ostream* out) { *out << c.name; }

class UpdateFlowTest : public ::testing::TestWithParam<UpdateCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-update-XXXXXX";
    folder_ = mkdtemp(pattern);
    const std::string file = GetParam().file;
    if (file == kMissing) return;
    std::ofstream(folder_ / file, std::ios::binary) << kImage;
    std::ofstream(folder_ / (file + ".nfo"), std::ios::binary) << kInfo;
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
  host::LoopSettings settings = UpdateSettings(plan, peer, served);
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
        UpdateCase{"file_the_tool_cannot_serve", UpdateTarget::kFirmware, kMissing, false, Says(""),
                   UpdateVerdict::kRefused},
        UpdateCase{"name_echoed_like_the_success_line", UpdateTarget::kFirmware, "Update firmware successfully.BIN",
                   false, Says("\nCRC error! Retransmit again.\n\n"), UpdateVerdict::kCrcError},
        UpdateCase{"name_echoed_like_the_menu_prompt", UpdateTarget::kFirmware, "Choose ?.BIN", false,
                   FirmwareStored, UpdateVerdict::kUpdated},
        UpdateCase{"loader_name_echoed_like_a_failure", UpdateTarget::kLoader, "Invalid loader.bin", false,
                   Says("Start to update loader...\n\nUpdate loader successfully\n"), UpdateVerdict::kUpdated}),
    [](const auto& info) { return info.param.name; });

// What the tool can know once the line fails. Blocks are small and the
// window narrow, so the image cannot all go out without answers; a silent
// board is given up on after a few short time-outs (the answering one never
// comes near them). A restart is told by the tool's message, which only the
// restart itself produces: the time-outs are too long to end those cases.
struct LineCase {
  std::string name;
  // Plays the loader from its request for the file on; the tool serves kImage.
  std::function<void(BoardPeer&, FakeLoader&)> board;
  UpdateVerdict expected;
  std::string message;         // part of the tool's result message
  int answerMarginMs = 500;
  double verdictSeconds = 0;   // 0: the plan's own
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

constexpr int kSmallBlock = 1000;
constexpr int kNarrowWindow = 4;
constexpr int kLongMarginMs = 600000;  // no time-out ends the case
constexpr std::int32_t kLastBlock = 69;  // kImage in kSmallBlock pieces
// Counted from the typed name: ample for kImage on a socket pair.
constexpr double kShortVerdictSeconds = 10;

Bytes Hello(std::int32_t sessionId) { return Packet(packet::HELLO, {1, packet::hello::kVersionValue, sessionId}); }

bool AllIn(const FakeLoader& loader) { return loader.received.size() == kImage.size(); }
bool HalfIn(const FakeLoader& loader) { return loader.received.size() >= kImage.size() / 2; }

class UpdateLineTest : public ::testing::TestWithParam<LineCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-update-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::ofstream(folder_ / "fw.bin", std::ios::binary) << kImage;
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_P(UpdateLineTest, verdict_says_only_what_the_tool_can_know) {
  const LineCase& c = GetParam();
  host::UpdateRequest request;
  request.typedName = "fw.bin";
  host::UpdatePlan plan = host::PlanUpdate(request);
  if (c.verdictSeconds > 0) plan.steps[plan.verdictStep].timeoutSeconds = c.verdictSeconds;
  const host::ServedFolder served(folder_);
  BoardPeer peer;
  LoopThread loop;
  host::LoopSettings settings = UpdateSettings(plan, peer, served);
  settings.sender.blockSize = kSmallBlock;
  settings.sender.window = kNarrowWindow;
  settings.sender.answerMarginMs = c.answerMarginMs;
  loop.Start(settings);

  PlayUpToRequest(peer, UpdateTarget::kFirmware, "fw.bin");
  FakeLoader image;
  peer.loader = &image;
  peer.Request(packet::FILE_REQUEST, "fw.bin");
  peer.Print("Press any key to abort...\n");
  c.board(peer, image);
  std::optional<host::LoopResult> result;
  peer.PumpUntil([&] { return (result = loop.Result(0ms)).has_value(); });
  ASSERT_TRUE(result) << loop.Output();
  UpdateVerdict verdict{};
  ASSERT_TRUE(host::JudgeUpdate(plan, *result, &verdict)) << result->message;
  EXPECT_EQ(verdict, c.expected) << result->message << "\n" << loop.Output();
  EXPECT_NE(result->message.find(c.message), std::string::npos) << result->message;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, UpdateLineTest,
    ::testing::Values(
        LineCase{"silent_once_the_last_block_arrived",
                 [](BoardPeer&, FakeLoader& loader) {
                   loader.answerLost = [&loader](const Bytes&) { return AllIn(loader); };
                 },
                 UpdateVerdict::kOutcomeUnknown, "went out, then the board fell silent"},
        LineCase{"silent_before_the_last_block_left",
                 [](BoardPeer&, FakeLoader& loader) {
                   loader.answerLost = [&loader](const Bytes&) { return HalfIn(loader); };
                 },
                 UpdateVerdict::kTransferFailed, "sending failed"},
        // Its read limit ended the transfer with every byte in: it stores the image.
        LineCase{"board_closes_once_the_last_block_arrived_then_stores_it",
                 [](BoardPeer& peer, FakeLoader& loader) {
                   loader.closeAfterBlock = kLastBlock;
                   ASSERT_TRUE(peer.PumpUntil([&] { return loader.dataSends.count(kLastBlock) > 0 && !loader.open; }));
                   peer.Print("Server received " + std::to_string(kImage.size()) + " bytes\n");
                   peer.Print("Start to update firmware...\n");
                   peer.Print(std::string("\nUpdate firmware successfully\n") + kMenu);
                 },
                 UpdateVerdict::kUpdated, "script passed"},
        LineCase{"board_restarts_during_the_transfer",
                 [](BoardPeer& peer, FakeLoader& loader) {
                   loader.answerLost = [&loader](const Bytes&) { return HalfIn(loader); };
                   ASSERT_TRUE(peer.PumpUntil([&] { return HalfIn(loader); }));
                   peer.Send(Hello(78));
                 },
                 UpdateVerdict::kTransferFailed, "started again during the transfer", kLongMarginMs},
        LineCase{"board_restarts_once_the_last_block_arrived",
                 [](BoardPeer& peer, FakeLoader& loader) {
                   loader.answerLost = [&loader](const Bytes&) { return AllIn(loader); };
                   ASSERT_TRUE(peer.PumpUntil([&] { return AllIn(loader); }));
                   peer.Send(Hello(78));
                 },
                 UpdateVerdict::kOutcomeUnknown, "started again after the whole file", kLongMarginMs},
        LineCase{"no_verdict_after_the_finished_transfer",
                 [](BoardPeer& peer, FakeLoader& loader) {
                   ASSERT_TRUE(peer.PumpUntil([&] { return loader.finishes > 0; }));
                   peer.loader = nullptr;
                 },
                 UpdateVerdict::kOutcomeUnknown, "timed out", 500, kShortVerdictSeconds}),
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

// Everything an update will send is checked before the board is touched.
// Cases: an information text of exactly the loader's limit and one byte more,
// one that cannot be read, an oversized one beside a loader (which asks for
// none), an empty image, and an image one byte over the loader's buffer.
struct CheckCase {
  std::string name;
  UpdateTarget target;
  std::size_t imageBytes;
  std::function<void(const fs::path& info)> makeInfo;  // given where NAME.nfo goes
  std::string refusal;  // part of the reason; empty: accepted
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

std::function<void(const fs::path&)> InfoOf(std::size_t bytes) {
  return [bytes](const fs::path& info) { std::ofstream(info, std::ios::binary) << std::string(bytes, 'n'); };
}

class UpdateCheckTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-check-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_P(UpdateCheckTest, refuses_what_the_loader_could_not_take_before_the_board_is_touched) {
  const CheckCase& c = GetParam();
  std::ofstream(folder_ / "fw.bin", std::ios::binary) << std::string(c.imageBytes, 'i');
  c.makeInfo(folder_ / "fw.bin.nfo");
  host::UpdateRequest request;
  request.target = c.target;
  request.typedName = "fw.bin";
  std::string why;
  const bool accepted = host::CheckUpdateFile(host::ServedFolder(folder_), request, &why);
  if (c.refusal.empty()) {
    EXPECT_TRUE(accepted) << why;
  } else {
    EXPECT_FALSE(accepted);
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UpdateCheckTest,
    ::testing::Values(
        CheckCase{"information_text_of_the_limit", UpdateTarget::kFirmware, 3000,
                  InfoOf(host::ServedFolder::kMaxInfoText), ""},
        CheckCase{"information_text_one_byte_over", UpdateTarget::kFirmware, 3000,
                  InfoOf(host::ServedFolder::kMaxInfoText + 1), "information"},
        CheckCase{"information_file_that_cannot_be_read", UpdateTarget::kFirmware, 3000,
                  [](const fs::path& info) { fs::create_directory(info); }, "information"},
        CheckCase{"loader_beside_an_oversized_information_text", UpdateTarget::kLoader, 3000,
                  InfoOf(host::ServedFolder::kMaxInfoText + 1), ""},
        CheckCase{"empty_image", UpdateTarget::kFirmware, 0, InfoOf(1), "empty"},
        CheckCase{"image_one_byte_over_the_loaders_buffer", UpdateTarget::kLoader, host::kLargestImage + 1,
                  InfoOf(1), "at most"}),
    [](const auto& info) { return info.param.name; });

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
