// The whole serial path for session and console tests: the loader's host
// link on a powered board, COM1's 16550 model, the socket back-end, and the
// host tool's session logic at the far end. The peer runs on host time, so
// board time runs only as fast as the greeting leaves it room for.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "link/host_link.h"
#include "platform/kernel.h"
#include "tests/link/host_peer.h"
#include "tests/link/real_time_peer.h"
#include "tests/serial/com1_wiring.h"

namespace link_test {

inline constexpr double kTimeScale = kRealTimePeerScale;  // board ms per host ms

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
    wiring_.PowerOff();
  }

  // Powers a board with COM1 wired to a host peer that greets as told.
  void PowerOn(Greeting greeting, std::uint32_t replyDelayMs = 0, board::BoardConfig config = {}) {
    ASSERT_NO_FATAL_FAILURE(wiring_.PowerOn(kTimeScale, config));
    board_ = &wiring_.Board();
    peer_ = std::make_unique<HostPeer>(wiring_.HostFd(), board_->Clock(), greeting, replyDelayMs);
  }

  [[nodiscard]] std::string Screen() const { return board_->Display().Captured(); }

  std::unique_ptr<ScriptedLink> link_ = std::make_unique<ScriptedLink>();
  serial_test::Com1Wiring wiring_;
  board::Board* board_ = nullptr;
  std::unique_ptr<HostPeer> peer_;
};

}  // namespace link_test
