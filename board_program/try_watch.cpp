#include "board_program/try_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "board/board.h"
#include "board/cpu.h"
#include "board/event_log.h"
#include "board/power.h"

namespace board_program {
namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr mode_t kScreenFileMode = 0644;  // rw-r--r--, as the board's other files

// Board milliseconds since this power-on's clock started.
class BoardStopwatch {
 public:
  explicit BoardStopwatch(const board::Clock& clock) : clock_(clock), startMs_(clock.NowMs()) {}
  [[nodiscard]] std::uint32_t ElapsedMs() const { return clock_.NowMs() - startMs_; }

 private:
  const board::Clock& clock_;
  std::uint32_t startMs_;
};

// Notes the hand-over's board time, then runs the image as the board would.
class HandoverClock final : public board::CpuSupervisor {
 public:
  explicit HandoverClock(const BoardStopwatch& stopwatch) : stopwatch_(stopwatch) {}
  board::CpuRunResult Supervise(board::X86Cpu& cpu) override {
    board::EmitEvent("try-handover", {{"boardMs", stopwatch_.ElapsedMs()}});
    return cpu.Execute();
  }

 private:
  const BoardStopwatch& stopwatch_;
};

void Redirect(const std::string& path, int flags, int target) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, kScreenFileMode);
  if (fd < 0) return;  // the verdict then lacks the screen, nothing worse
  ::dup2(fd, target);
  ::close(fd);
}

}  // namespace

void RedirectTryTerminal(const std::string& scratchDir) {
  Redirect("/dev/null", O_RDONLY, STDIN_FILENO);
  Redirect(scratchDir + "/" + kTryScreenFile, O_WRONLY | O_CREAT | O_APPEND, STDOUT_FILENO);
}

FirmwareWatch WatchTryBoot(board::Board& board, const ProgramOptions& options) {
  // Never destroyed: every end of a power-on leaves the process at once.
  const auto* stopwatch = new BoardStopwatch(board.Clock());
  board::X86Cpu::SetSupervisor(new HandoverClock(*stopwatch));

  const auto deadlineMs = static_cast<std::uint32_t>(options.tryTimeoutSeconds * kMsPerSecond);
  const board::Clock& clock = board.Clock();
  // Detached: it ends with the power-on's process, which it may end itself.
  std::thread([&clock, stopwatch, deadlineMs] {
    const std::uint32_t elapsed = stopwatch->ElapsedMs();
    if (elapsed < deadlineMs) clock.SleepMs(deadlineMs - elapsed);
    board::EmitEvent("try-timeout", {{"boardMs", stopwatch->ElapsedMs()}});
    board::EndPowerOn(board::PowerEnd::kHalted, "no confirmation in time");
  }).detach();

  FirmwareWatch watch;
  watch.confirmed = [stopwatch] {
    board::EmitEvent("try-confirmed", {{"boardMs", stopwatch->ElapsedMs()}});
    board::EndPowerOn(board::PowerEnd::kHalted, "firmware confirmed its start");
  };
  return watch;
}

}  // namespace board_program
