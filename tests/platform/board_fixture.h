// A powered board on a fresh drive folder for one test, torn down after it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "board/board.h"

class BoardTest : public ::testing::Test {
 protected:
  // Tests adjust the configuration before PowerOn (SetUp powers on by default).
  void SetUp() override { PowerOn(); }
  void TearDown() override {
    board_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  void PowerOn(board::BoardConfig config = {}) {
    board_.reset();
    if (folder_.empty()) {
      char pattern[] = "/tmp/mr417-drive-XXXXXX";
      folder_ = mkdtemp(pattern);
    }
    config.driveDir = folder_;
    board_ = std::make_unique<board::Board>(config);
  }

  board::Board& Board() { return *board_; }
  std::string HostPath(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  std::unique_ptr<board::Board> board_;
};
