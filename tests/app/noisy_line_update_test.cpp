// A firmware update over a line with faults, end to end: the loader's update
// command on a powered board, COM1's UART model, the socket back-end with
// the line's faults, a cable the test can pull, and the host tool's own
// session loop serving the file with the verdict steps of its one-command
// update. Whatever the line does, the drive holds exactly the image that was
// sent, or what it held before.
//
// Cases: 2 MB at one error in 10,000 bytes each way (installed whole); at
// one in 1,000 with lost bytes too (installed whole or nothing); a cable
// pulled for 3 s during the transfer (resumes, installed); pulled for 60 s
// long before the last block leaves the host (the loader's receiver ends by
// its read limit, nothing stored, the tool reports the failure, which it can
// know: part of the image never went out; the next update succeeds).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/served_folder.h"
#include "host/session_loop.h"
#include "host/update_plan.h"
#include "tests/app/pulled_cable.h"
#include "tests/app/update_bench.h"
#include "tests/host/board_peer.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

constexpr char kName[] = "NOISY.BIN";
constexpr char kNamePrompt[] = "Enter file name =?";
// What the loader's menu prints after every command: the last line of its
// list and its prompt. An update that ends without a verdict shows only this.
constexpr char kMenuBack[] = " [X] Exit\nChoose ?";
constexpr std::size_t kLargest = 2 * 1024 * 1024;
// Long enough that the line's faults and a pulled cable fall inside the
// transfer; sanitized builds run the board at the host's pace, so theirs is
// shorter.
constexpr std::size_t kMedium = kSanitizedBuild ? 128 * 1024 : kLargest / 4;
// Host time; never reached unless broken, and short of the test runner's
// limit for a case, so a tool that never ends is reported with what it saw.
constexpr auto kHostPatience = 240s;

// The board on a faulty COM1, the loader's menu step running the update
// command, and the host tool's session loop on the far end of a cable.
class NoisyLineUpdate : public ::testing::Test {
 protected:
  // faults: the line's own; pull: the cable out, counted from the transfer's start.
  void PowerOn(const std::string& faults, std::optional<board::DeadSpan> pull = std::nullopt) {
    ASSERT_NO_FATAL_FAILURE(wiring_.PowerOn(kUpdateTimeScale, {}, faults));
    cable_ = std::make_unique<PulledCable>(wiring_.HostFd(), wiring_.Board().Clock(), pull);
    char pattern[] = "/tmp/mr417-served-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    served_ = host::ServedFolder(pattern);
    servedPath_ = pattern;
  }
  void TearDown() override {
    loops_.clear();
    loader_.reset();
    cable_.reset();
    wiring_.PowerOff();
    if (!servedPath_.empty()) std::filesystem::remove_all(servedPath_);
  }

  void Serve(const std::vector<std::uint8_t>& image) const {
    std::ofstream(servedPath_ + "/" + kName, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }

  // The tool's update from the name prompt on: type the name, serve the
  // file, wait for the verdict.
  host::UpdatePlan Plan() const {
    host::UpdateRequest request;
    request.typedName = kName;
    host::UpdatePlan whole = host::PlanUpdate(request);
    host::UpdatePlan plan;
    bool from = false;
    for (std::size_t i = 0; i < whole.steps.size(); ++i) {
      from = from || whole.steps[i].text == kNamePrompt;
      if (!from) continue;
      if (i == whole.verdictStep) plan.verdictStep = plan.steps.size();
      plan.steps.push_back(whole.steps[i]);
    }
    return plan;
  }

  // Starts one run of the tool's session loop on the host's end.
  host_test::LoopThread& StartTool() {
    loops_.push_back(std::make_unique<host_test::LoopThread>());
    host::LoopSettings settings;
    settings.lineFd = cable_->ToolFd();
    settings.scripted = true;
    settings.script = plan_.steps;
    settings.folder = &served_;
    settings.endOnFileFailure = true;
    settings.verdictStep = plan_.verdictStep;
    // The echo filter is left off: an echo with a character missing holds
    // back everything after it, the verdict too; the served text holds no
    // verdict's words.
    settings.sender.adaptToLosses = true;
    loops_.back()->Start(settings);
    return *loops_.back();
  }

  // Runs the loader's session; its menu step runs `menu`.
  void RunMenu(const std::function<void(MenuLoader&)>& menu) {
    loader_ = std::make_unique<MenuLoader>();
    loader_->menu = menu;
    loader_->RunSession(1);
  }
  // Key 2 as the menu runs it: the command, then the menu back. A tool
  // that waits for a verdict the command never gave sees the menu, and ends;
  // the caller stays in the menu step until it has, as the menu stays at its
  // prompt, so the session's goodbye cuts none of it.
  static void UpdateFromTheMenu(MenuLoader& loader) {
    loader.UpdateImage(0);
    loader.Print("%s", kMenuBack);
  }

  [[nodiscard]] std::optional<std::vector<std::uint8_t>> Slot1() const {
    std::ifstream in(wiring_.Folder() + "/RiZezu1.bin", std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  serial_test::Com1Wiring wiring_;
  std::unique_ptr<PulledCable> cable_;
  std::string servedPath_;
  host::ServedFolder served_{"/nonexistent"};
  host::UpdatePlan plan_ = Plan();
  std::vector<std::unique_ptr<host_test::LoopThread>> loops_;
  std::unique_ptr<MenuLoader> loader_;
};

struct NoiseCase {
  std::string name;
  std::string faults;                   // the line's own, from the power-on
  std::optional<board::DeadSpan> pull;  // the cable out, from the transfer's start
  std::size_t size;
  bool mustInstall;  // else: installed whole, or nothing at all
};
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class NoisyLineTest : public NoisyLineUpdate, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(NoisyLineTest, installs_exactly_the_sent_image_or_nothing) {
  const NoiseCase& c = GetParam();
  if (kSanitizedBuild && c.size == kLargest) {
    GTEST_SKIP() << "three minutes of line time at the sanitizers' pace; the smaller cases cover the same paths";
  }
  PowerOn(c.faults, c.pull);
  const auto image = MakeImage({.size = c.size});
  Serve(image);
  // Running before the loader starts: it answers the greeting.
  host_test::LoopThread& tool = StartTool();
  std::optional<host::LoopResult> result;
  // The menu waits at its prompt while the tool decides, as the real one does.
  RunMenu([&](MenuLoader& loader) {
    UpdateFromTheMenu(loader);
    result = tool.Result(kHostPatience);
  });
  ASSERT_TRUE(result) << "the tool did not end:\n" << tool.Output();
  host::UpdateVerdict verdict{};
  ASSERT_TRUE(host::JudgeUpdate(plan_, *result, &verdict)) << result->message;
  const auto stored = Slot1();
  if (verdict == host::UpdateVerdict::kUpdated || c.mustInstall) {
    EXPECT_EQ(verdict, host::UpdateVerdict::kUpdated) << result->message << "\n" << loops_.back()->Output();
    ASSERT_TRUE(stored);
    EXPECT_TRUE(*stored == image) << "the installed image differs from the sent one";
  } else {
    EXPECT_FALSE(stored) << "a failed update installed something";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NoisyLineTest,
    ::testing::Values(NoiseCase{"one_error_in_10000_each_way", ",errors=1e-4,seed=1", std::nullopt, kLargest, true},
                      NoiseCase{"one_error_in_1000_and_lost_bytes", ",errors=1e-3,loss=1e-4,seed=2", std::nullopt,
                                kMedium, false},
                      NoiseCase{"cable_pulled_for_3_s", "", board::DeadSpan{8, 3}, kMedium, true}),
    ::testing::PrintToStringParamName());

// Pulled for a minute, 8 s into a 45 s transfer: the loader's receiver ends
// by its read limit and its menu comes back with nothing stored; the tool
// reports the failure (never "updated"); once the cable is back, the same
// update succeeds.
TEST_F(NoisyLineUpdate, cable_pulled_for_a_minute_fails_cleanly_and_the_next_update_succeeds) {
  PowerOn("", board::DeadSpan{8, 60});
  const auto image = MakeImage({.size = kMedium});
  Serve(image);
  std::optional<host::LoopResult> first;
  std::optional<host::LoopResult> second;
  std::optional<std::vector<std::uint8_t>> afterFirst;
  host_test::LoopThread& tool = StartTool();
  RunMenu([&](MenuLoader& loader) {
    UpdateFromTheMenu(loader);
    afterFirst = Slot1();
    first = tool.Result(kHostPatience);
    const std::optional<std::uint64_t> back = cable_->BackAtMicros();
    if (!back) {
      ADD_FAILURE() << "no transfer began, so the cable was never pulled";
      return;
    }
    while (wiring_.Board().Clock().NowMicros() < *back) std::this_thread::sleep_for(10ms);
    host_test::LoopThread& again = StartTool();
    UpdateFromTheMenu(loader);
    second = again.Result(kHostPatience);
  });
  EXPECT_FALSE(afterFirst) << "nothing is stored after the first update";
  ASSERT_TRUE(first) << "the first tool did not end:\n" << tool.Output();
  // The tool says only what it can know. In a plain build the cable goes
  // before the last block leaves the host: the transfer failed. A sanitized
  // build sends a smaller image, which may all have left the host (into the
  // line's buffers) before the cable went: then the outcome is unknown.
  host::UpdateVerdict verdict{};
  ASSERT_TRUE(host::JudgeUpdate(plan_, *first, &verdict));
  if (first->fileSent) {
    EXPECT_EQ(first->outcome, host::Outcome::kFileUnknown) << first->message;
    EXPECT_EQ(verdict, host::UpdateVerdict::kOutcomeUnknown);
  } else {
    EXPECT_EQ(first->outcome, host::Outcome::kFileFailed) << first->message;
    EXPECT_EQ(verdict, host::UpdateVerdict::kTransferFailed);
    EXPECT_TRUE(loops_.front()->Shows("failed")) << loops_.front()->Output();
  }
  if (!kSanitizedBuild) {
    EXPECT_FALSE(first->fileSent) << "the cable went before the last block left the host";
  }

  ASSERT_TRUE(second) << "the second tool did not end:\n" << loops_.back()->Output();
  ASSERT_TRUE(host::JudgeUpdate(plan_, *second, &verdict)) << second->message;
  EXPECT_EQ(verdict, host::UpdateVerdict::kUpdated) << second->message << "\n" << loops_.back()->Output();
  EXPECT_TRUE(Slot1() == image);
}

}  // namespace
}  // namespace apptest
