#include "bench/loader_transfer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "app/loader.h"
#include "bench/bench_image.h"
#include "bench/bench_process.h"
#include "board/board.h"
#include "board/line/backend.h"
#include "board/line/setting.h"
#include "board/uart_ports.h"
#include "host/served_folder.h"
#include "host/session_loop.h"

namespace bench {
namespace {

constexpr char kServedName[] = "BENCH.BIN";
// What the loader prints right after its FILE_REQUEST left, and once the file is in.
constexpr char kRequestSent[] = "Press any key to abort...";
constexpr char kReceived[] = "Server received";
constexpr char kPrompt[] = "Enter file name =?";
constexpr char kInstalled[] = "Update firmware successfully";
// Host-time limit of each scripted wait, the transfer being the longest: four
// times the image's line time, and a minute more, so a stuck run ends.
constexpr double kPatienceFactor = 4;
constexpr double kPatienceExtraSeconds = 60;
constexpr double kMicrosPerSecond = 1e6;

// A loader whose menu runs the firmware update once and boots nothing.
class UpdateOnce final : public CLoader {
 public:
  void RunMenu(int noHostLink) override {
    if (noHostLink == 0 && HostConnected() != 0) UpdateImage(0);
  }
  void BootFirmware(int /*noHostLink*/) override {}
};

// The board-time moments the local screen showed the two texts.
class ScreenClock {
 public:
  explicit ScreenClock(const board::Clock& clock) : clock_(clock) {}
  void Write(std::string_view text) {
    std::lock_guard guard(lock_);
    seen_ += text;
    if (requested_ == 0 && seen_.find(kRequestSent) != std::string::npos) requested_ = clock_.NowMicros();
    if (received_ == 0 && seen_.find(kReceived) != std::string::npos) received_ = clock_.NowMicros();
    if (seen_.size() > kKept) seen_.erase(0, seen_.size() - kKept / 2);
  }
  [[nodiscard]] double Seconds() const {
    std::lock_guard guard(lock_);
    if (requested_ == 0 || received_ <= requested_) return 0;
    return static_cast<double>(received_ - requested_) / kMicrosPerSecond;
  }

 private:
  static constexpr std::size_t kKept = 4096;
  const board::Clock& clock_;
  mutable std::mutex lock_;
  std::string seen_;
  std::uint64_t requested_ = 0;
  std::uint64_t received_ = 0;
};

host::ScriptStep Step(host::ScriptStep::Kind kind, std::string text, double timeoutSeconds) {
  host::ScriptStep step{kind, std::move(text)};
  step.timeoutSeconds = timeoutSeconds;
  return step;
}

// The tool's settings for a line that runs timeScale times as fast.
host::FileSender::Settings ScaledSender(double timeScale) {
  host::FileSender::Settings settings;
  settings.lineBytesPerSecond *= timeScale;
  settings.answerMarginMs = static_cast<int>(settings.answerMarginMs / timeScale);
  settings.passedAnswerMarginMs = static_cast<int>(settings.passedAnswerMarginMs / timeScale);
  settings.finishDelayMs = static_cast<int>(settings.finishDelayMs / timeScale);
  settings.maxBacklogSeconds /= timeScale;
  return settings;
}

}  // namespace

TransferResult RunLoaderTransfer(const std::vector<std::uint8_t>& image, double timeScale,
                                 const std::string& lineFaults) {
  TransferResult result;
  TempFolder drive("bench-drive");
  TempFolder served("bench-served");
  if (!WriteFile(served.Path() + "/" + kServedName, image)) {
    result.error = "cannot write the served image";
    return result;
  }
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    result.error = "no socketpair";
    return result;
  }
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const double cpuBefore = SelfCpuSeconds();

  board::BoardConfig config;
  config.driveDir = drive.Path();
  config.timeScale = timeScale;
  auto board = std::make_unique<board::Board>(config);
  ScreenClock screen(board->Clock());
  board->Display().SetSink([&screen](std::string_view text) { screen.Write(text); });
  std::string error;
  const auto setting = board::ParseLineSetting("fd:" + std::to_string(ends[1]) + lineFaults, error);
  auto endpoint = setting ? board::SerialEndpoint::Open(*setting, "COM1", error) : nullptr;
  if (!endpoint || board::AttachUart(*board, 1, endpoint->NewBackend()) == nullptr) {
    result.error = "COM1: " + error;
    return result;
  }

  host::ServedFolder folder(served.Path());
  host::LoopSettings settings;
  settings.lineFd = ends[0];
  settings.screenFd = discard;
  settings.statusFd = discard;
  settings.quiet = true;
  settings.scripted = true;
  settings.folder = &folder;
  settings.sender = ScaledSender(timeScale);
  settings.sender.adaptToLosses = true;
  settings.endOnFileFailure = true;
  using Kind = host::ScriptStep::Kind;
  const double patience =
      kPatienceFactor * static_cast<double>(image.size()) / kLineBytesPerSecond / timeScale + kPatienceExtraSeconds;
  settings.script = {Step(Kind::kExpect, kPrompt, patience),
                     Step(Kind::kSend, std::string(kServedName) + "\n", patience),
                     Step(Kind::kExpect, kInstalled, patience), Step(Kind::kGoodbye, "", patience)};
  host::Outcome outcome = host::Outcome::kLineClosed;
  std::string message;
  std::thread tool([&] {
    const double start = ThreadCpuSeconds();
    const host::LoopResult ended = host::RunSessionLoop(settings);
    result.toolCpuSeconds = ThreadCpuSeconds() - start;
    outcome = ended.outcome;
    message = ended.message;
  });
  {
    UpdateOnce loader;
    loader.RunSession(1);
  }
  tool.join();
  board.reset();
  endpoint.reset();
  for (int fd : ends) ::close(fd);
  ::close(discard);

  result.boardCpuSeconds = SelfCpuSeconds() - cpuBefore - result.toolCpuSeconds;
  result.boardSeconds = screen.Seconds();
  result.ok = outcome == host::Outcome::kScriptDone && result.boardSeconds > 0;
  if (!result.ok) result.error = "the update did not complete: " + message;
  return result;
}

}  // namespace bench
