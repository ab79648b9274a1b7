// The console on Windows: raw input with the keys as VT sequences (the same
// bytes a Linux terminal sends), VT output for the loader's screen, restored
// on every way out; console control events become stop requests.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "host/os/streams.h"
#include "host/os/streams_windows.h"
#include "host/os/terminal.h"

namespace host {
namespace {

// Ctrl-Break has no POSIX number; MinGW's signal.h gives it one.
constexpr int kBreakSignal = SIGBREAK;

std::atomic<bool> saved{false};
DWORD savedInput = 0;
DWORD savedOutput = 0;
char cleanupPath[MAX_PATH] = {};

void RestoreSaved() {
  if (!saved.exchange(false)) return;
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), savedInput);
  SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), savedOutput);
}

void CrashCleanup() {
  RestoreSaved();
  if (cleanupPath[0] != '\0') DeleteFileA(cleanupPath);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS*) {
  CrashCleanup();
  return EXCEPTION_CONTINUE_SEARCH;  // ends the process as it would have
}

void OnAbort(int signal) {
  CrashCleanup();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Runs on a thread of its own. Ctrl-C reaches here only when the console is
// not raw (scripted use); in raw mode it is a key for the board, as on Linux.
BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      os::PostStop(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      os::PostStop(kBreakSignal);
      return TRUE;
    default:
      // The console is closing, or the user logs off: the process ends when
      // this returns, so it does not return. The tool ends itself meanwhile,
      // or the system ends it after its own time limit.
      os::PostStop(SIGTERM);
      Sleep(INFINITE);
      return TRUE;
  }
}

}  // namespace

RawTerminal::RawTerminal(int fd) : fd_(fd) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD inputMode = 0;
  if (fd != os::kStdin || !GetConsoleMode(input, &inputMode)) return;
  DWORD outputMode = 0;
  GetConsoleMode(output, &outputMode);
  savedInput = inputMode;
  savedOutput = outputMode;
  saved = true;
  const DWORD raw = inputMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
  // Consoles older than Windows 10 have no VT input: plain keys still work.
  if (!SetConsoleMode(input, raw | ENABLE_VIRTUAL_TERMINAL_INPUT) && !SetConsoleMode(input, raw)) {
    saved = false;
    return;
  }
  SetConsoleMode(output, outputMode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (active_) RestoreSaved();
}

void InstallSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  static_cast<void>(os::StopStream());
  SetConsoleCtrlHandler(OnControl, TRUE);
  SetUnhandledExceptionFilter(OnCrash);
  std::signal(SIGABRT, OnAbort);
}

int StopSignalFd() { return os::StopStream(); }

int TakeStopSignal() {
  unsigned char number = 0;
  return os::ReadSome(os::StopStream(), &number, 1) == 1 ? number : 0;
}

void RegisterCrashCleanupFile(const std::string& path) {
  std::strncpy(cleanupPath, path.c_str(), sizeof cleanupPath - 1);
}

}  // namespace host
