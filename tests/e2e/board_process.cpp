/*
 * Runs the board program as a child process and keeps what it produces in a scratch folder that
 * tests read back. Drive files go in first, Start builds the command line and spawns the child,
 * and Wait reaps it. Screen, Events and ReadDriveFile read the disk again at each call, so their
 * results are final only once the child has ended. A pid_ above zero marks a child not yet reaped,
 * which both Wait and the destructor go by.
 */
#include "tests/e2e/board_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace e2e {
namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file; ReadDriveFile
// checks for existence first to tell them apart.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Drive C: ignores case, and a file it replaces takes the case of the name
// its writer used: find the folder's entry whatever its spelling.
std::filesystem::path OnDrive(const std::filesystem::path& drive, const std::string& name) {
  const auto same = [&name](const std::string& entry) {
    // The sizes are compared first because std::equal takes its length from entry and would read
    // past the end of a shorter name.
    return entry.size() == name.size() &&
           std::equal(entry.begin(), entry.end(), name.begin(), [](unsigned char a, unsigned char b) {
             return std::tolower(a) == std::tolower(b);
           });
  };
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(drive, error)) {
    if (same(entry.path().filename().string())) return entry.path();
  }
  // With no such entry, or a folder that cannot be opened, the name keeps the caller's spelling,
  // so a write creates it that way.
  return drive / name;
}

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& args, const std::filesystem::path& stdoutPath) {
  // posix_spawn takes non-const char pointers. They point into these copies, which must stay
  // unchanged until the spawn returns.
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // O_TRUNC drops the screen of an earlier start. Standard error is not redirected and stays the
  // test's own.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A group of its own, so that a stuck run is ended with every power-on
  // process the board program forked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is why kill(-pid) reaches the
  // whole group.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // There is no PATH search, so argv[0] must be a usable path and args must not be empty.
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

int WaitProcess(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      // Reaps the killed child, so that no zombie is left.
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child killed by signal 9 gives 137. Neither form is negative, so -1 can only mean the
  // timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

BoardProcess::BoardProcess(const std::string& name) {
  dir_ = std::filesystem::path(testing::TempDir()) / ("mr417_e2e_" + name + "_" + std::to_string(getpid()));
  // A folder left under the same name and process id would add its old events and drive files to
  // this run.
  std::filesystem::remove_all(dir_);
  drive_ = dir_ / "drive";
  std::filesystem::create_directories(drive_);
  events_ = dir_ / "events.jsonl";
  screen_ = dir_ / "screen.txt";
}

BoardProcess::~BoardProcess() {
  // Reached with a live child when a test ends between Start and Wait, for example on a failed
  // ASSERT.
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Kept after a failure, for the drive, the screen and the events.
  if (!testing::Test::HasFailure()) std::filesystem::remove_all(dir_);
}

void BoardProcess::WriteDriveFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
  std::ofstream out(OnDrive(drive_, name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void BoardProcess::WriteDriveText(const std::string& name, const std::string& text) const {
  std::ofstream(OnDrive(drive_, name), std::ios::binary | std::ios::trunc) << text;
}

std::optional<std::string> BoardProcess::ReadDriveFile(const std::string& name) const {
  const std::filesystem::path path = OnDrive(drive_, name);
  if (!std::filesystem::exists(path)) return std::nullopt;
  return ReadAll(path);
}

namespace {
constexpr char kLoaderImageVariable[] = "MR417_E2E_LOADER_IMAGE";
}  // namespace

bool BoardProcess::ImageMode() {
  const char* image = std::getenv(kLoaderImageVariable);
  // A variable set to an empty string counts as not set.
  return image != nullptr && *image != '\0';
}

std::vector<std::string> BoardProcess::LoaderModeArgs() const {
  if (!ImageMode()) return {"--loader", "native"};
  bool present = false;
  for (const auto& entry : std::filesystem::directory_iterator(drive_)) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Either name stops the copy, so a test can start from loader.new alone. Since the drive is
    // listed here, such files must be written before Start.
    present = present || name == "loader.exe" || name == "loader.new";
  }
  if (!present) std::filesystem::copy_file(std::getenv(kLoaderImageVariable), drive_ / "LOADER.EXE");
  return {"--loader", "image"};
}

bool BoardProcess::Start(const std::vector<std::string>& options) {
  std::vector<std::string> args = {MR417_BOARD_PROGRAM, "--drive", drive_.string(), "--events", events_.string()};
  const std::vector<std::string> mode = LoaderModeArgs();
  args.insert(args.end(), mode.begin(), mode.end());
  args.insert(args.end(), options.begin(), options.end());
  pid_ = SpawnProcess(args, screen_);
  return pid_ > 0;
}

int BoardProcess::Wait(std::chrono::seconds timeout) {
  // Without a started child this returns -1 and records no failure, so callers have to check the
  // code.
  if (pid_ <= 0) return -1;
  const int code = WaitProcess(pid_, timeout);
  // The id is free for reuse once reaped; clearing it keeps the destructor from signalling an
  // unrelated group.
  pid_ = -1;
  if (code < 0) ADD_FAILURE() << "the board program did not end in time; screen so far:\n" << Screen();
  return code;
}

std::string BoardProcess::Screen() const { return ReadAll(screen_); }

std::vector<std::string> BoardProcess::Events() const { return TextLines(ReadAll(events_)); }

int BoardProcess::CountEvents(const std::string& type) const {
  int count = 0;
  // The closing quote makes the match exact: "beep" does not count an event named "beeps". The key
  // has no space after the colon, as the log must have it.
  const std::string key = "\"event\":\"" + type + "\"";
  for (const std::string& line : Events()) count += line.find(key) != std::string::npos;
  return count;
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // "A\r\n\r\nB" gives "A", "" and "B": blank lines stay, while a line end at the end of the
    // text adds no extra line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace e2e
