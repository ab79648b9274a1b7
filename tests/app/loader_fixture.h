// A CLoader on a powered board with an empty drive of its own, driven from
// the board's keyboard (no host answered, so the console is the local one).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/loader.h"
#include "board/board.h"
#include "storage/net_config.h"
#include "tests/e2e/screen_text.h"

namespace apptest {

class LoaderFixture {
 public:
  explicit LoaderFixture(const std::string& name) {
    dir_ = std::filesystem::path(testing::TempDir()) / ("mr417_app_" + name + "_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    board::BoardConfig config;
    config.driveDir = dir_.string();
    config.timeScale = 50;  // the ESC window and pauses pass quickly
    board_ = std::make_unique<board::Board>(config);
  }

  void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& name) const {
    if (!std::filesystem::exists(dir_ / name)) return std::nullopt;
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Constructs the loader (it reads C:\LOADER.CFG now) and loads config.dat
  // into its image as the menu does when it opens.
  CLoader& Loader() {
    if (!loader_) {
      loader_ = std::make_unique<CLoader>();
      loader_->netConfigSize = static_cast<std::int32_t>(ReadNetConfig(loader_->netConfigImage, kNetConfigCapacity));
    }
    return *loader_;
  }
  board::Board& Board() { return *board_; }

  ~LoaderFixture() {
    loader_.reset();
    board_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Keys for the board's keyboard; input ends after them.
  void Type(const std::string& keys) {
    board_->Keys().Push(keys);
    board_->Keys().Close();
    board_->Display().StartCapture();
  }
  [[nodiscard]] std::string Screen() const { return board_->Display().Captured(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<board::Board> board_;
  std::unique_ptr<CLoader> loader_;
};

}  // namespace apptest
