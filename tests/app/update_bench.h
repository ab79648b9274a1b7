// A loader on a powered board with COM1 wired to the wire-format host: the
// menu step runs a test's code, the boot step does nothing, so the update and
// information commands run as the technician's menu would run them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/loader.h"
#include "board/board.h"
#include "image/marker_values.h"
#include "tests/app/wire_host.h"
#include "tests/link/real_time_peer.h"
#include "tests/serial/com1_wiring.h"

namespace apptest {

using serial_test::kSanitizedBuild;

// Board time per host time. The host at the far end runs on host time and
// must answer the loader's greeting (tests/link/real_time_peer.h). A
// sanitized build moves bytes several times slower, so its board time runs
// slower still: the loader's 30 s read limit must not pass while a block is
// still on its way through the host's threads.
inline constexpr double kUpdateTimeScale = kSanitizedBuild ? 1 : kRealTimePeerScale;

class MenuLoader final : public CLoader {
 public:
  void RunMenu(int noHostLink) override {
    if (noHostLink == 0 && HostConnected() != 0 && menu) menu(*this);
  }
  void BootFirmware(int /*noHostLink*/) override {}
  std::function<void(MenuLoader&)> menu;
};

// Image bodies: random bytes, the markers asked for, and a trailer.
struct ImageShape {
  std::size_t size = 40000;
  bool firmwareMarker = true;
  bool loaderMarker = false;
  bool goodCrc = true;
};

inline std::vector<std::uint8_t> MakeImage(const ImageShape& shape) {
  std::vector<std::uint8_t> bytes(shape.size);
  std::mt19937 random(static_cast<unsigned>(shape.size));
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  auto place = [&](std::string_view text, std::size_t at) { std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)); };
  if (shape.firmwareMarker) {
    place(kFirmwareMarkerPrefix, 64);
    place(kFirmwareMarker, 64 + 4);
  }
  if (shape.loaderMarker) place(kLoaderMarker, 128);
  place("FirmwareDate: 2026-12-15", 256);
  bytes[256 + 24] = 0;
  const std::uint16_t crc = WireHost::Crc16(bytes.data(), bytes.size() - 2);
  bytes[bytes.size() - 2] = static_cast<std::uint8_t>(crc >> 8);
  bytes[bytes.size() - 1] = static_cast<std::uint8_t>(crc ^ (shape.goodCrc ? 0 : 1));
  return bytes;
}

class UpdateBench : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(wiring_.PowerOn(kUpdateTimeScale));
    folder_ = wiring_.Folder();
    board_ = &wiring_.Board();
    host_ = std::make_unique<WireHost>(wiring_.HostFd(), board_->Clock());
  }
  void TearDown() override {
    loader_.reset();
    host_.reset();
    wiring_.PowerOff();
  }

  // Constructs the loader now (it reads C:\LOADER.CFG) and runs the session
  // with this menu step. The session's goodbye may cut what is still queued
  // for the line, so the step ends once the host has seen all of it.
  void RunMenu(const std::function<void(MenuLoader&)>& menu) {
    loader_ = std::make_unique<MenuLoader>();
    loader_->menu = [this, menu](MenuLoader& loader) {
      menu(loader);
      loader.Print("%s", kMenuDone);
      ASSERT_TRUE(host_->WaitForText(kMenuDone));
    };
    loader_->RunSession(1);
  }
  static constexpr char kMenuDone[] = "<menu step done>";

  void WriteDrive(const std::string& name, const std::string& text) const {
    std::ofstream(std::filesystem::path(folder_) / name, std::ios::binary) << text;
  }
  // Drive C: keeps a name's spelling but finds it without regard to case.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> ReadDrive(const std::string& name) const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (Upper(entry.path().filename()) != Upper(name)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    return std::nullopt;
  }
  static std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }
  [[nodiscard]] std::optional<std::string> ReadDriveText(const std::string& name) const {
    const auto bytes = ReadDrive(name);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  // Every file of the drive with its bytes; a folder as its name and "/".
  [[nodiscard]] std::map<std::string, std::vector<std::uint8_t>> DriveSnapshot() const {
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      if (entry.is_directory()) {
        files[entry.path().filename().string() + "/"] = {};
        continue;
      }
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename()] = std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  [[nodiscard]] std::string LocalScreen() const { return board_->Display().Captured(); }

  serial_test::Com1Wiring wiring_;
  std::string folder_;
  board::Board* board_ = nullptr;
  std::unique_ptr<WireHost> host_;
  std::unique_ptr<MenuLoader> loader_;
};

}  // namespace apptest
