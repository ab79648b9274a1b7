#include "bench/idle_cost.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "bench/bench_process.h"

namespace bench {
namespace {

constexpr char kMenuShown[] = "Choose ?";
// The host tool's waits: long enough for a slow start, and one that never ends.
constexpr char kStepTimeout[] = "600";
constexpr char kNeverPrinted[] = "\\x01never printed\\x01";
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kLookAgain = std::chrono::milliseconds(20);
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

bool FileHolds(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), {});
  return content.find(text) != std::string::npos;
}

template <typename Ready>
bool WaitFor(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
}

// CPU percent of one core of each process over the stretch.
void Measure(pid_t first, pid_t second, double seconds, double& firstPercent, double& secondPercent) {
  const double a0 = ProcessCpuSeconds(first);
  const double b0 = second > 0 ? ProcessCpuSeconds(second) : 0;
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  firstPercent = (ProcessCpuSeconds(first) - a0) / elapsed * kPercent;
  if (second > 0) secondPercent = (ProcessCpuSeconds(second) - b0) / elapsed * kPercent;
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
  const std::string boardScreen = folder.Path() + "/board-screen";
  const std::string hostScreen = folder.Path() + "/host-screen";
  const pid_t board = Spawn({programs.board, "--drive", drive, "--com1", "unix:" + line + ",server", "--nic", "none",
                             "--time-scale", "1"},
                            boardScreen);
  if (!WaitFor([&] { return std::filesystem::exists(line); })) {
    End(board);
    result.error = "the board did not listen on " + line;
    return false;
  }
  const pid_t host = Spawn({programs.host, "unix:" + line, "--timeout", kStepTimeout, "--expect", "Starting loader",
                            "--send", "\\e", "--expect", kMenuShown, "--expect", kNeverPrinted},
                           hostScreen);
  const bool menu = WaitFor([&] { return FileHolds(hostScreen, kMenuShown) || FileHolds(boardScreen, kMenuShown); });
  if (menu) {
    std::this_thread::sleep_for(kSettle);
    Measure(board, host, seconds, result.boardMenuPercent, result.hostMenuPercent);
  }
  End(host);
  End(board);
  if (!menu) result.error = "the board's menu did not come up";
  return menu;
}

bool GreetingIdle(const Programs& programs, double seconds, IdleResult& result) {
  TempFolder folder("bench-greeting");
  const std::string drive = folder.Path() + "/drive";
  std::filesystem::create_directory(drive);
  const std::string line = folder.Path() + "/line";
  result.greetingTimeScale = kGreetingScale;
  const pid_t board = Spawn({programs.board, "--drive", drive, "--com1", "unix:" + line + ",server", "--nic", "none",
                             "--time-scale", std::to_string(kGreetingScale)},
                            "");
  if (!WaitFor([&] { return std::filesystem::exists(line); })) {
    End(board);
    result.error = "the board did not listen on " + line;
    return false;
  }
  // A host that never answers: the board's HELLO arrives and nothing goes back.
  const int peer = Connect(line);
  pollfd hello{peer, POLLIN, 0};
  const bool greeted = peer >= 0 && ::poll(&hello, 1, static_cast<int>(std::chrono::milliseconds(kStartLimit).count())) == 1;
  if (greeted) {
    std::this_thread::sleep_for(kSettle);
    double unused = 0;
    Measure(board, -1, std::min(seconds, kLongestGreetingStretch), result.boardGreetingPercent, unused);
  }
  End(board);
  if (peer >= 0) ::close(peer);
  if (!greeted) result.error = "the board sent no HELLO";
  return greeted;
}

}  // namespace

IdleResult MeasureIdle(const Programs& programs, double seconds) {
  IdleResult result;
  result.ok = MenuIdle(programs, seconds, result) && GreetingIdle(programs, seconds, result);
  return result;
}

}  // namespace bench
