#include "bench/idle_cost.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "bench/bench_process.h"
#include "bench/board_process.h"
#include "bench/process_usage.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMenuShown[] = "Choose ?";
// The host tool's waits: long enough for a slow start, and one that never ends.
constexpr char kStepTimeout[] = "600";
constexpr char kNeverPrinted[] = "\\x01never printed\\x01";
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kLookAgain = std::chrono::milliseconds(20);
constexpr auto kWatchEvery = std::chrono::milliseconds(kWatchEveryMs);
// After the menu appears (or HELLO arrives), what the programs do before the
// measured stretch begins.
constexpr auto kSettle = std::chrono::milliseconds(500);
// The greeting wait is one second of board time: at this scale it lasts long
// enough to measure, and the loader's own polls come no more often than they
// would at scale 1 (they are timed in board time).
constexpr double kGreetingScale = 0.1;
constexpr double kPercent = 100;
// The greeting wait lasts 10 s of host time at that scale: the stretch stays inside it.
constexpr double kLongestGreetingStretch = 8;

template <typename Ready>
bool WaitFor(Ready ready) {
  const auto deadline = Clock::now() + kStartLimit;
  while (!ready()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
}

// The board's (and, when given, the tool's) cost over `seconds` of host time.
// False when the board ended within the stretch.
bool Measure(pid_t board, std::optional<pid_t> host, double seconds, IdleCost& cost, double* hostPercent) {
  ThreadWatch boardWatch(board);
  std::optional<ThreadWatch> hostWatch;
  if (host) hostWatch.emplace(*host);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end && boardWatch.Alive()) {
    std::this_thread::sleep_until(std::min(end, Clock::now() + kWatchEvery));
    boardWatch.Look();
    if (hostWatch) hostWatch->Look();
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const Usage used = boardWatch.Used();
  cost.cpuPercent = used.cpuSeconds / elapsed * kPercent;
  cost.wakeupsPerSecond = static_cast<double>(used.Switches()) / elapsed;
  cost.threadsCame = boardWatch.ThreadsCame();
  cost.threadsWent = boardWatch.ThreadsWent();
  if (hostWatch) *hostPercent = hostWatch->Used().cpuSeconds / elapsed * kPercent;
  return boardWatch.Alive();
}

int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool MenuIdle(const Programs& programs, double seconds, IdleResult& result) {
  TempFolder folder("bench-idle");
  const std::string drive = folder.Path() + "/drive";
  std::filesystem::create_directory(drive);
  const std::string line = folder.Path() + "/line";
  BoardProcess board(programs.board, {"--drive", drive, "--com1", "unix:" + line + ",server", "--time-scale", "1"}, -1,
                     {kMenuShown});
  if (!board.Started() || !WaitFor([&] { return std::filesystem::exists(line); })) {
    result.error = "the board did not listen on " + line;
    return false;
  }
  const pid_t host = Spawn({programs.host, "unix:" + line, "--timeout", kStepTimeout, "--expect", "Starting loader",
                            "--send", "\\e", "--expect", kMenuShown, "--expect", kNeverPrinted},
                           "");
  const bool menu = board.Screen().WaitFor(kMenuShown, kStartLimit);
  bool measured = false;
  if (menu) {
    std::this_thread::sleep_for(kSettle);
    measured = Measure(board.Pid(), host, seconds, result.boardMenu, &result.hostMenuPercent);
  }
  End(host);
  board.SwitchOff();
  if (!menu) result.error = "the board's menu did not come up; its screen ends: " + board.Screen().Tail();
  if (menu && !measured) result.error = "the board " + board.Ending() + " while idle in its menu";
  return menu && measured;
}

bool GreetingIdle(const Programs& programs, double seconds, IdleResult& result) {
  TempFolder folder("bench-greeting");
  const std::string drive = folder.Path() + "/drive";
  std::filesystem::create_directory(drive);
  const std::string line = folder.Path() + "/line";
  result.greetingTimeScale = kGreetingScale;
  const std::vector<std::string> args{"--drive", drive, "--com1", "unix:" + line + ",server", "--time-scale",
                                      NumberText(kGreetingScale)};
  BoardProcess board(programs.board, args, -1, {});
  if (!board.Started() || !WaitFor([&] { return std::filesystem::exists(line); })) {
    result.error = "the board did not listen on " + line;
    return false;
  }
  // A host that never answers: the board's HELLO arrives and nothing goes back.
  const int peer = Connect(line);
  pollfd hello{peer, POLLIN, 0};
  const bool greeted =
      peer >= 0 && ::poll(&hello, 1, static_cast<int>(std::chrono::milliseconds(kStartLimit).count())) == 1;
  bool measured = false;
  if (greeted) {
    std::this_thread::sleep_for(kSettle);
    measured = Measure(board.Pid(), std::nullopt, std::min(seconds, kLongestGreetingStretch), result.boardGreeting,
                       nullptr);
  }
  board.SwitchOff();
  if (peer >= 0) ::close(peer);
  if (!greeted) result.error = "the board sent no HELLO";
  if (greeted && !measured) result.error = "the board " + board.Ending() + " while waiting for the greeting";
  return greeted && measured;
}

}  // namespace

IdleResult MeasureIdle(const Programs& programs, double seconds) {
  IdleResult result;
  result.ok = MenuIdle(programs, seconds, result) && GreetingIdle(programs, seconds, result);
  return result;
}

}  // namespace bench
