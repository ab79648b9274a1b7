// The whole serial path for session and console tests: the loader's host
// link on a powered board, COM1's 16550 model, the socket back-end, and the
// host tool's session logic at the far end. Board time runs faster than host
// time, so the one-second greeting wait passes quickly.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/serial_backend.h"
#include "board/line_setting.h"
#include "board/uart_ports.h"
#include "link/host_link.h"
#include "platform/kernel.h"
#include "tests/link/host_peer.h"

namespace link_test {

inline constexpr double kTimeScale = 5;  // board ms per host ms

// A host link whose steps record themselves; the menu step runs a test's code.
class ScriptedLink final : public CHostLink {
 public:
  struct Step {
    std::string name;  // "BeforeMenu(0)" ...
    std::uint32_t tick;
  };

  void BeforeMenu(int noHostLink) override {
    Record("BeforeMenu", noHostLink);
    if (beforeMenu) beforeMenu(*this);
  }
  void RunMenu(int noHostLink) override {
    Record("RunMenu", noHostLink);
    if (menu) menu(*this);
  }
  void BootFirmware(int noHostLink) override { Record("BootFirmware", noHostLink); }
  // Counts the frames the receive task handled, so a test knows when input arrived.
  int OnFrame(const std::uint8_t* packet, int length) override {
    ++framesReceived;
    return CHostLink::OnFrame(packet, length);
  }

  [[nodiscard]] std::vector<std::string> StepNames() const {
    std::vector<std::string> names;
    for (const Step& step : steps) names.push_back(step.name);
    return names;
  }
  [[nodiscard]] std::uint32_t TickOf(const std::string& name) const {
    for (const Step& step : steps) {
      if (step.name == name) return step.tick;
    }
    return 0;
  }
  // Waits (host time, generous) until the receive task handled count frames.
  bool WaitForFrames(int count) {
    for (int i = 0; i < 30000 && framesReceived.load() < count; ++i) usleep(1000);
    return framesReceived.load() >= count;
  }

  std::function<void(ScriptedLink&)> beforeMenu;
  std::function<void(ScriptedLink&)> menu;
  std::vector<Step> steps;
  std::atomic<int> framesReceived{0};

 private:
  void Record(const char* name, int noHostLink) {
    steps.push_back({std::string(name) + "(" + std::to_string(noHostLink) + ")", GetTickCount()});
  }
};

class LinkBench : public ::testing::Test {
 protected:
  void TearDown() override {
    link_.reset();
    peer_.reset();
    board_.reset();
    endpoint_.reset();
    for (int& fd : ends_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // Powers a board with COM1 wired to a host peer that greets as told.
  void PowerOn(Greeting greeting, std::uint32_t replyDelayMs = 0, board::BoardConfig config = {}) {
    char pattern[] = "/tmp/mr417-link-XXXXXX";
    folder_ = mkdtemp(pattern);
    config.driveDir = folder_;
    config.timeScale = kTimeScale;
    board_ = std::make_unique<board::Board>(config);
    board_->Display().SetSink([](std::string_view) {});  // keep test output quiet
    board_->Display().StartCapture();

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_), 0);
    std::string error;
    const auto setting = board::ParseLineSetting("fd:" + std::to_string(ends_[1]), error);
    ASSERT_TRUE(setting) << error;
    endpoint_ = board::SerialEndpoint::Open(*setting, "COM1", error);
    ASSERT_TRUE(endpoint_) << error;
    ASSERT_NE(board::AttachUart(*board_, 1, endpoint_->NewBackend()), nullptr);
    peer_ = std::make_unique<HostPeer>(ends_[0], board_->Clock(), greeting, replyDelayMs);
  }

  [[nodiscard]] std::string Screen() const { return board_->Display().Captured(); }

  std::unique_ptr<ScriptedLink> link_ = std::make_unique<ScriptedLink>();
  std::string folder_;
  std::unique_ptr<board::Board> board_;
  std::unique_ptr<board::SerialEndpoint> endpoint_;
  int ends_[2] = {-1, -1};
  std::unique_ptr<HostPeer> peer_;
};

}  // namespace link_test
