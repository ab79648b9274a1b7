/*
 * Switches a terminal to raw mode and handles signals, with the variables below shared between
 * normal code and the handlers. A stop signal just puts its number into a pipe, which
 * TakeStopSignal reads later; a crash signal restores the terminal, deletes the registered file
 * and raises itself again. InstallSignalHandlers must run before the pipe can be used.
 */
#include "host/os/terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace host {
namespace {

// What the handlers may touch: plain data, set before they are installed.
termios savedSettings{};
volatile sig_atomic_t savedFd = -1;  // -1: nothing to restore
int stopPipe[2] = {-1, -1};
char cleanupPath[4096] = {};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void RestoreSaved() {
  if (savedFd >= 0) tcsetattr(savedFd, TCSAFLUSH, &savedSettings);
}

void OnStopSignal(int signal) {
  // The interrupted code may be about to check errno, which write can change.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t ignored = write(stopPipe[1], &number, 1);
  errno = saved;
}

void OnCrashSignal(int signal) {
  RestoreSaved();
  if (cleanupPath[0] != '\0') unlink(cleanupPath);
  // Without the default action back in place, raise would not end the process with this signal.
  std::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  termios settings{};
  if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return;
  savedSettings = settings;
  // Set after savedSettings, because a handler that finds savedFd set restores from it.
  savedFd = fd;
  cfmakeraw(&settings);
  settings.c_oflag |= OPOST | ONLCR;  // our own messages keep their line ends
  if (tcsetattr(fd, TCSAFLUSH, &settings) == 0) active_ = true;
}

RawTerminal::~RawTerminal() {
  if (!active_) return;
  RestoreSaved();
  savedFd = -1;
}

void InstallSignalHandlers() {
  if (stopPipe[0] >= 0) return;
  // Non-blocking, so a handler never hangs on a full pipe and TakeStopSignal gets 0 from an empty
  // one.
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  for (const int signal : kStopSignals) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
  for (const int signal : kCrashSignals) {
    struct sigaction action {};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);  // a closed line shows as a failed write instead
}

int StopSignalFd() { return stopPipe[0]; }

int TakeStopSignal() {
  unsigned char number = 0;
  return read(stopPipe[0], &number, 1) == 1 ? number : 0;
}

void RegisterCrashCleanupFile(const std::string& path) {
  // The last byte is never written and stays zero, which keeps the string terminated for unlink.
  std::strncpy(cleanupPath, path.c_str(), sizeof cleanupPath - 1);
}

}  // namespace host
