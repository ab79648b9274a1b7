/*
 * Measures a board program as the host tool's session code talks to it over a socketpair. Both
 * entry points prepare a list of script steps, and one shared routine starts the board, runs the
 * session in this process, switches the board off and collects times and costs. The entry points
 * then judge how the session ended, which the shared routine leaves to them. Times on the board's
 * side are found by when certain texts first showed on its screen.
 */
#include "bench/loader_transfer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "bench/bench_process.h"
#include "bench/board_process.h"
#include "host/served_folder.h"
#include "host/session_loop.h"
#include "host/update_plan.h"

namespace bench {
namespace {

using Kind = host::ScriptStep::Kind;

// What the loader prints right after its FILE_REQUEST left, and once the file is in.
constexpr char kRequestSent[] = "Press any key to abort...";
constexpr char kReceived[] = "Server received";
// The way into the menu, as an update takes it.
constexpr char kStartingLoader[] = "Starting loader...";
constexpr char kEscape[] = "\x1b";
constexpr char kMenuShown[] = "Choose ?";
constexpr double kMenuWaitSeconds = 30;
constexpr char kBoots[] = "1";

// The tool's settings for a line that runs timeScale times as fast.
host::FileSender::Settings ScaledSender(double timeScale) {
  // Rates are multiplied by the scale and waits divided by it, so the tool keeps the same
  // proportions to a faster line. At scale 10, a wait of 500 ms becomes 50 ms; the casts drop
  // fractions of a millisecond.
  host::FileSender::Settings settings;
  settings.lineBytesPerSecond *= timeScale;
  settings.answerMarginMs = static_cast<int>(settings.answerMarginMs / timeScale);
  settings.passedAnswerMarginMs = static_cast<int>(settings.passedAnswerMarginMs / timeScale);
  settings.finishDelayMs = static_cast<int>(settings.finishDelayMs / timeScale);
  settings.maxBacklogSeconds /= timeScale;
  settings.adaptToLosses = true;  // as mr417-host sends
  return settings;
}

// What the tool is to do on the line. Without a verdict step, as in the run to the menu, the
// default kNoStep stands.
struct Session {
  std::vector<host::ScriptStep> steps;
  std::size_t verdictStep = host::ScriptRunner::kNoStep;
};

// One board from power-on to switch-off, with the tool running `session`.
// The board's time of the transfer is filled in when both texts showed.
TransferResult Run(const TransferSetup& setup, const Session& session, host::LoopResult& ended) {
  TransferResult result;
  TempFolder drive("bench-drive");
  int ends[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    result.error = "no socketpair";
    return result;
  }
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  // Taken before the board starts, so the host time includes its start-up as well as its
  // switch-off.
  const auto start = std::chrono::steady_clock::now();
  // The board gets one end of the pair by descriptor number, with the line faults appended to that
  // same argument. The texts listed last are the ones whose first showing is looked up after the
  // run.
  BoardProcess board(setup.board,
                     {"--drive", drive.Path(), "--boots", kBoots, "--time-scale", NumberText(setup.timeScale), "--com1",
                      "fd:" + std::to_string(ends[1]) + setup.lineFaults},
                     ends[1], {kRequestSent, kReceived, kMenuShown});
  ::close(ends[1]);
  if (!board.Started()) {
    result.error = "cannot start " + setup.board;
    ::close(ends[0]);
    ::close(discard);
    return result;
  }

  host::ServedFolder folder(setup.servedFolder);
  folder.ServeOnly(setup.imageName);
  host::LoopSettings settings;
  settings.lineFd = ends[0];
  settings.screenFd = discard;
  settings.statusFd = discard;
  settings.quiet = true;
  settings.scripted = true;
  settings.folder = &folder;
  settings.sender = ScaledSender(setup.timeScale);
  settings.endOnFileFailure = true;
  settings.hideInfoEcho = true;
  settings.script = session.steps;
  settings.verdictStep = session.verdictStep;
  // The session runs on this thread, so the difference of two readings is its CPU cost, without
  // the set-up before it.
  const double toolStart = ThreadCpuSeconds();
  ended = host::RunSessionLoop(settings);
  result.toolCpuSeconds = ThreadCpuSeconds() - toolStart;

  // The board is switched off before the clock is read and before its screen is searched, so the
  // results cover the whole run.
  result.board = board.SwitchOff();
  result.hostSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(ends[0]);
  ::close(discard);
  result.reachedMenu = board.Screen().FirstSeen(kMenuShown).has_value();
  result.screenTail = board.Screen().Tail();
  const auto requested = board.Screen().FirstSeen(kRequestSent);
  const auto received = board.Screen().FirstSeen(kReceived);
  // Both texts must have shown, in this order; otherwise boardSeconds stays 0. The host span is
  // turned into board time: 0.5 s at scale 20 is 10 s.
  if (requested && received && *received > *requested) {
    result.boardSeconds = std::chrono::duration<double>(*received - *requested).count() * setup.timeScale;
  }
  // An empty ending counts as success here; how the session went is not looked at yet.
  result.ok = board.Ending().empty();
  if (!result.ok) result.error = "the board " + board.Ending();
  return result;
}

}  // namespace

TransferResult RunLoaderTransfer(const TransferSetup& setup) {
  host::UpdateRequest request;
  request.typedName = setup.imageName;
  const host::UpdatePlan plan = host::PlanUpdate(request);
  // Only a starting value: it stays when the run returns before the session begins, and is not
  // judged then because result.ok is false.
  host::LoopResult ended{host::Outcome::kLineClosed, {}};
  TransferResult result = Run(setup, {plan.steps, plan.verdictStep}, ended);
  // A board failure keeps its own message. Otherwise three things must hold in turn: the session
  // can be judged, the verdict is kUpdated, and the transfer has a measured time. The last check
  // keeps a 0 from passing as a duration.
  if (result.ok) {
    host::UpdateVerdict verdict{};
    if (!host::JudgeUpdate(plan, ended, &verdict)) {
      result.ok = false;
      result.error = "the session ended: " + ended.message;
    } else if (verdict != host::UpdateVerdict::kUpdated) {
      result.ok = false;
      result.error = host::DescribeVerdict(verdict, request.target);
      if (!ended.message.empty()) result.error += " (" + ended.message + ")";
    } else if (result.boardSeconds <= 0) {
      result.ok = false;
      result.error = "the board's screen did not show the transfer's start and end";
    }
  }
  if (!result.ok) result.error += "; the board's screen ends: " + result.screenTail;
  return result;
}

TransferResult RunToMenu(const TransferSetup& setup) {
  // Wait for the loader to start, send Escape, then wait for the menu. The script ends there, so
  // no image is asked for.
  const Session toMenu{{{Kind::kExpect, kStartingLoader, kMenuWaitSeconds},
                        {Kind::kSend, kEscape, kMenuWaitSeconds},
                        {Kind::kExpect, kMenuShown, kMenuWaitSeconds}}};
  host::LoopResult ended{host::Outcome::kLineClosed, {}};
  TransferResult result = Run(setup, toMenu, ended);
  // kScriptDone means that the last step, the menu text, was met; with any other outcome the run
  // does not count as reaching the menu.
  if (result.ok && ended.outcome != host::Outcome::kScriptDone) {
    result.ok = false;
    result.error = "the menu did not show: " + ended.message;
  }
  if (!result.ok) result.error += "; the board's screen ends: " + result.screenTail;
  return result;
}

}  // namespace bench
