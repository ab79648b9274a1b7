// A powered board whose drive C: is a fresh host folder, with the screen
// captured: for tests of loader code that reads and writes files and RAM.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"

class DriveFixture : public testing::Test {
 protected:
  void SetUp() override { PowerOn(64); }
  void TearDown() override {
    board_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Builds the board afresh with ramMb of RAM on the same folder.
  void PowerOn(std::uint32_t ramMb) {
    board_.reset();
    if (folder_.empty()) {
      static int made = 0;
      folder_ = std::filesystem::path(testing::TempDir()) /
                ("mr417_drive_" + std::to_string(::getpid()) + "_" + std::to_string(++made));
      std::filesystem::remove_all(folder_);
      std::filesystem::create_directories(folder_);
    }
    board::BoardConfig config;
    config.ramMb = ramMb;
    config.driveDir = folder_.string();
    board_ = std::make_unique<board::Board>(config);
    board_->Display().SetSink([](std::string_view) {});
    board_->Display().StartCapture();
  }

  [[nodiscard]] std::filesystem::path Host(const std::string& name) const { return folder_ / name; }
  void PutFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(Host(name), std::ios::binary) << bytes;
  }
  void PutFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    PutFile(name, std::string(bytes.begin(), bytes.end()));
  }
  [[nodiscard]] std::optional<std::string> GetFile(const std::string& name) const {
    std::ifstream in(Host(name), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  [[nodiscard]] std::string Screen() const { return board_->Display().Captured(); }
  [[nodiscard]] board::Board& Board() { return *board_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<board::Board> board_;
};
