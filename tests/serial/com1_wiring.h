// A powered board whose COM1 is wired to one end of a socket pair, as the
// board program wires a line it was given by descriptor: the loader opens
// COM1 and talks through the 16550 model and the byte pump; the test's host
// side reads and writes HostFd(). The board has a drive folder of its own and
// a quiet screen whose text is captured.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "board/board.h"
#include "board/line/backend.h"
#include "board/line/setting.h"
#include "board/uart_ports.h"
#include "tests/sanitized_build.h"

namespace serial_test {

using ::kSanitizedBuild;

class Com1Wiring {
 public:
  Com1Wiring() = default;
  ~Com1Wiring() { PowerOff(); }
  Com1Wiring(const Com1Wiring&) = delete;
  Com1Wiring& operator=(const Com1Wiring&) = delete;

  // config's drive folder and time scale are set here; lineOptions follow
  // the back-end in the line's setting (",errors=1e-4,seed=1"). Call inside
  // ASSERT_NO_FATAL_FAILURE.
  void PowerOn(double timeScale, board::BoardConfig config = {}, const std::string& lineOptions = "") {
    char pattern[] = "/tmp/mr417-com1-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    config.driveDir = folder_;
    config.timeScale = timeScale;
    board_ = std::make_unique<board::Board>(config);
    board_->Display().SetSink([](std::string_view) {});  // keep test output quiet
    board_->Display().StartCapture();

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    std::string error;
    const auto setting = board::ParseLineSetting("fd:" + std::to_string(ends_[1]) + lineOptions, error);
    ASSERT_TRUE(setting) << error;
    endpoint_ = board::SerialEndpoint::Open(*setting, "COM1", error);
    ASSERT_TRUE(endpoint_) << error;
    ASSERT_NE(board::AttachUart(*board_, 1, endpoint_->NewBackend()), nullptr);
  }

  // Board first (its pump stops), then the endpoint and the descriptors.
  void PowerOff() {
    board_.reset();
    endpoint_.reset();
    for (int& fd : ends_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    folder_.clear();
  }

  [[nodiscard]] int HostFd() const { return ends_[0]; }
  [[nodiscard]] board::Board& Board() { return *board_; }
  [[nodiscard]] const std::string& Folder() const { return folder_; }
  [[nodiscard]] std::string Screen() const { return board_->Display().Captured(); }

 private:
  std::string folder_;
  std::unique_ptr<board::Board> board_;
  std::unique_ptr<board::SerialEndpoint> endpoint_;
  int ends_[2] = {-1, -1};
};

}  // namespace serial_test
