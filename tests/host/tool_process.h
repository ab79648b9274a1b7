// Runs mr417-host as the technician would: on a pseudo-terminal of its own,
// with the test playing the board at the other end of a Unix socket.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/frame_codec.h"

namespace host_test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// The board's end of the line: a listening Unix socket, then one connection.
class BoardSide {
 public:
  // A socket file left under this path would make bind fail, so it is unlinked first. Listening
  // starts here, not in Accept, so the tool can connect as soon as the object exists and wait in
  // the backlog.
  explicit BoardSide(std::string path) : path_(std::move(path)) {
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    unlink(path_.c_str());
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_, 1);
  }
  // Closing a Unix socket leaves its name in the file system, hence the unlink.
  ~BoardSide() {
    Close();
    close(listen_);
    unlink(path_.c_str());
  }
  // A copy would close the same descriptors twice, and its decoder would still point into the
  // first object's buffer.
  BoardSide(const BoardSide&) = delete;
  BoardSide& operator=(const BoardSide&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }

  bool Accept(std::chrono::milliseconds limit = 20s) {
    pollfd ready{listen_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    fd_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
  }
  // ASSERT_EQ needs a function returning void. When it fails it leaves only Send; the calling test
  // runs on with the failure recorded.
  void Send(const Bytes& packet) {
    Bytes frame(static_cast<std::size_t>(MaxEncodedFrameLength(static_cast<int>(packet.size()))));
    const int length =
        EncodeFrame(packet.data(), static_cast<int>(packet.size()), frame.data(), static_cast<int>(frame.size()));
    ASSERT_EQ(write(fd_, frame.data(), static_cast<std::size_t>(length)), length);
  }
  // The next packet from the host, or nullopt after limit.
  std::optional<Bytes> Receive(std::chrono::milliseconds limit = 20s) {
    // One deadline covers the whole packet: the time left is worked out anew for each byte, so a
    // slow trickle cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      std::uint8_t byte = 0;
      // Reading single bytes leaves the start of a following frame in the socket for the next
      // call. A frame cut off by the limit is kept in decoder_ and continued then. A closed line
      // also gives nullopt.
      if (read(fd_, &byte, 1) != 1) return std::nullopt;
      if (decoder_.Feed(byte) == FrameDecoder::Event::kFrame && decoder_.PayloadLength() > 0) {
        return Bytes(buffer_.begin(), buffer_.begin() + decoder_.PayloadLength());
      }
    }
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    // Lets a test close the line itself and the destructor call Close again without closing a
    // descriptor twice.
    fd_ = -1;
  }

 private:
  std::string path_;
  int listen_ = -1;
  int fd_ = -1;
  // Must stay above decoder_, whose initializer takes this buffer's address and size.
  Bytes buffer_ = Bytes(70000);
  FrameDecoder decoder_{buffer_.data(), static_cast<int>(buffer_.size())};
};

// mr417-host on a pseudo-terminal.
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& args) {
    termios cooked{};
    cfmakeraw(&cooked);  // start from something definite, then cook it
    // The terminal starts in canonical mode, so a test can tell from ICANON in LocalModes whether
    // the tool has switched it or put it back.
    cooked.c_iflag = ICRNL | IXON;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ISIG | ICANON | ECHO | ECHOE;
    cooked.c_cflag = CS8 | CREAD;
    cfsetspeed(&cooked, B38400);
    pid_ = forkpty(&master_, nullptr, &cooked, nullptr);
    if (pid_ == 0) {
      std::vector<std::string> words{MR417_HOST_PROGRAM};
      words.insert(words.end(), args.begin(), args.end());
      // The pointers are taken only once words is complete, since a growing vector could move the
      // strings they point into.
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv failed. _exit skips the exit handlers and buffered output inherited
      // from the test process; WaitForExit then returns 126.
      _exit(126);
    }
    // Drain reads until nothing is left; on a blocking descriptor its last read would hang.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Holding the slave side open keeps the terminal alive after the tool exits, so its last
    // output can still be read from the master. O_NOCTTY keeps it from becoming the test's own
    // controlling terminal.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~ToolProcess() {
    // WaitForExit sets pid_ to -1 once the tool is reaped. Without this check, kill(-1, SIGKILL)
    // would hit every process the test may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    if (slave_ >= 0) close(slave_);
  }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  [[nodiscard]] pid_t Pid() const { return pid_; }

  // Reads the terminal until text appeared (or limit passed); true when it did.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches everything read since the start, so text that appeared earlier matches at once. To
    // wait for a repeat, use the overload with a count.
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      Drain(10);
    }
    return true;
  }
  // Reads the terminal until text appeared `times` times (or limit passed).
  bool WaitForOutput(const std::string& text, std::size_t times, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Count(text) < times) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      Drain(10);
    }
    return true;
  }
  [[nodiscard]] std::size_t Count(const std::string& text) const {
    std::size_t found = 0;
    // Matches do not overlap: "aa" in "aaa" counts once, as the search resumes at 2. The text must
    // not be empty, or the search would never advance.
    for (std::size_t at = output_.find(text); at != std::string::npos; at = output_.find(text, at + text.size())) {
      ++found;
    }
    return found;
  }
  void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

  // The exit code (128 + N for signal N), or -1 when it did not end in time.
  int WaitForExit(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      // Keeps emptying the terminal while waiting, as a tool blocked on writing to a full one
      // could not exit.
      Drain(10);
    }
    // Picks up what the tool wrote between the last pass and its end, so Output() is complete for
    // failure messages.
    Drain(0);
    pid_ = -1;
    // A tool ended by SIGKILL (9) gives 137, the same as one that exits with 137 by itself.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // The terminal's local modes as the tool's terminal has them now.
  [[nodiscard]] tcflag_t LocalModes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now.c_lflag;
  }
  [[nodiscard]] const std::string& Output() const { return output_; }

 private:
  // Waits up to waitMs for the first output only, then takes all there is; with 0 it just collects
  // what has already arrived.
  void Drain(int waitMs) {
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, waitMs) <= 0) return;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(master_, chunk, sizeof chunk)) > 0) output_.append(chunk, static_cast<std::size_t>(got));
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  std::string output_;
};

}  // namespace host_test
