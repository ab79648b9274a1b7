/*
 * Sends an image from one temporary folder to another with sz and rz as child processes, and times
 * it on a scaled board clock. Four pipes and two relay threads form the loop between them: sz to
 * rz for the data, rz to sz for the answers. RunZmodem reaps both children, joins the relays, and
 * accepts the run only if both programs exited with 0 and the received file equals the image.
 */
#include "bench/zmodem_transfer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "bench/bench_image.h"
#include "bench/bench_process.h"
#include "bench/paced_relay.h"
#include "board/clock.h"

namespace bench {
namespace {

constexpr char kFileName[] = "BENCH.BIN";
constexpr double kMicrosPerSecond = 1e6;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs program in folder with the given standard input and output.
pid_t Start(const std::vector<std::string>& args, const std::string& folder, int in, int out) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::dup2(in, STDIN_FILENO);
  ::dup2(out, STDOUT_FILENO);
  const int quiet = ::open("/dev/null", O_WRONLY);
  ::dup2(quiet, STDERR_FILENO);
  // Inherited descriptors go too: a stray copy of a pipe's write end would keep its reader from
  // ever seeing end of file.
  for (int fd = STDERR_FILENO + 1; fd < 1024; ++fd) ::close(fd);
  // Exit code 127, here or after a failed execv, makes Reap return false, so a program that could
  // not start shows as failed.
  if (::chdir(folder.c_str()) != 0) ::_exit(127);
  std::vector<char*> argv;
  // The pointers borrow from args, which must stay unchanged until execv.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Reaps the child: whether it exited with 0, and its CPU seconds.
bool Reap(pid_t pid, double& cpuSeconds) {
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ZmodemResult RunZmodem(const std::vector<std::uint8_t>& image, double timeScale) {
  ZmodemResult result;
  // Separate folders, because the received file bears the same name as the one sent.
  TempFolder sending("zmodem-send");
  TempFolder receiving("zmodem-receive");
  if (!WriteFile(sending.Path() + "/" + kFileName, image)) {
    result.error = "cannot write the image";
    return result;
  }
  // toRelay: sz -> relay; toRz: relay -> rz; back: rz -> relay; toSz: relay -> sz.
  int toRelay[2], toRz[2], back[2], toSz[2];
  if (::pipe2(toRelay, O_CLOEXEC) || ::pipe2(toRz, O_CLOEXEC) || ::pipe2(back, O_CLOEXEC) || ::pipe2(toSz, O_CLOEXEC)) {
    result.error = "no pipes";
    return result;
  }
  board::Clock clock(timeScale);
  const std::uint64_t character = Character115200Nanos();
  const std::uint64_t start = clock.NowMicros();
  // Binary, 8 KB blocks where the receiver lets it: lrzsz at its fastest.
  const pid_t sz = Start({kSzProgram, "-b", "-8", "-q", kFileName}, sending.Path(), toSz[0], toRelay[1]);
  const pid_t rz = Start({kRzProgram, "-b", "-y", "-q"}, receiving.Path(), toRz[0], back[1]);
  // The children hold their own copies. With the parent's closed, a relay's input reaches end of
  // file once the program writing to it has ended.
  for (int fd : {toSz[0], toRelay[1], toRz[0], back[1]}) ::close(fd);

  PacedRelay forward(toRelay[0], toRz[1], clock, character);
  PacedRelay backward(back[0], toSz[1], clock, character);
  std::thread forwardThread([&] { forward.Run(); });
  std::thread backwardThread([&] { backward.Run(); });
  // rz is reaped first, because its end stops the clock; the time sz takes to wind down after that
  // is not counted.
  const bool rzOk = Reap(rz, result.receiverCpuSeconds);
  const std::uint64_t end = clock.NowMicros();
  const bool szOk = Reap(sz, result.senderCpuSeconds);
  // Both relays must be done before their input descriptors are closed below.
  forwardThread.join();
  backwardThread.join();
  ::close(toRelay[0]);
  ::close(back[0]);

  std::ifstream in(receiving.Path() + "/" + kFileName, std::ios::binary);
  // A file that rz never created reads as no bytes, which then fails the comparison with the
  // image.
  const std::vector<std::uint8_t> received((std::istreambuf_iterator<char>(in)), {});
  // Clock readings of 1,000,000 and 183,000,000 give 182 s.
  result.lineSeconds = static_cast<double>(end - start) / kMicrosPerSecond;
  result.ok = rzOk && szOk && received == image;
  if (!result.ok) {
    result.error = std::string("sz ") + (szOk ? "ok" : "failed") + ", rz " + (rzOk ? "ok" : "failed") + ", " +
                   std::to_string(received.size()) + " bytes received" + (received == image ? "" : " (not the image)");
  }
  return result;
}

}  // namespace bench
