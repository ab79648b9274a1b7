// The board program run as the technician runs it: a child process with its
// own drive folder, events file and screen (standard output) captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/screen_text.h"

namespace e2e {

// Starts program with args (argv[0] included), standard input from
// /dev/null and standard output to stdoutPath. The child's id, or -1.
[[nodiscard]] pid_t SpawnProcess(const std::vector<std::string>& args, const std::filesystem::path& stdoutPath);
// Waits for the child's end: its exit code (128 + signal when killed), or -1
// after the timeout, when it is killed.
[[nodiscard]] int WaitProcess(pid_t pid, std::chrono::seconds timeout);

// How long a test waits for a program of the run (host time). Only a hung
// program reaches it: an emulated loader beside busy processes takes
// minutes for what takes seconds on an idle machine.
inline constexpr std::chrono::seconds kHangLimit{600};

class BoardProcess {
 public:
  // A fresh folder for this run: drive/ and the events and screen files.
  explicit BoardProcess(const std::string& name);
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  [[nodiscard]] const std::filesystem::path& Drive() const { return drive_; }
  [[nodiscard]] const std::filesystem::path& Folder() const { return dir_; }
  void WriteDriveFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
  void WriteDriveText(const std::string& name, const std::string& text) const;
  [[nodiscard]] std::optional<std::string> ReadDriveFile(const std::string& name) const;

  // Where the loader runs, as the test run chose it: with
  // MR417_E2E_LOADER_IMAGE naming a built C:\Loader.exe, on the board's
  // processor (the file is copied onto the drive unless the test put a loader
  // file there itself); otherwise natively. The board program's options that say so.
  [[nodiscard]] std::vector<std::string> LoaderModeArgs() const;
  [[nodiscard]] static bool ImageMode();

  // Starts mr417-board with --drive, --events, the loader mode and these options.
  bool Start(const std::vector<std::string>& options);
  // Waits for the program's end; its exit code, or -1 after the timeout (the
  // program is then killed).
  int Wait(std::chrono::seconds timeout = kHangLimit);

  [[nodiscard]] std::string Screen() const;
  [[nodiscard]] std::vector<std::string> Events() const;  // one JSON object per line
  [[nodiscard]] int CountEvents(const std::string& type) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path drive_;
  std::filesystem::path events_;
  std::filesystem::path screen_;
  pid_t pid_ = -1;
};

// The lines of a text file written in text mode on drive C:, line ends removed.
[[nodiscard]] std::vector<std::string> TextLines(const std::string& text);

}  // namespace e2e
