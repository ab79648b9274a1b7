#include "board_program/drive.h"

#include <filesystem>
#include <optional>
#include <fstream>
#include <system_error>
#include <vector>

#include "board/drive.h"
#include "storage/file_replace.h"
#include "tools/test_firmware.h"

namespace board_program {
namespace {

struct DemoSlot {
  const char* file;      // as the drive stores it
  const char* banner;
  const char* firmwareDate;
};
constexpr DemoSlot kDemoSlots[] = {
    {"RIZEZU1.BIN", "Demo firmware, slot 1: running\r\n", "2000-10-27 09:00"},
    {"RIZEZU2.BIN", "Demo firmware, slot 2: running\r\n", "2000-10-20 17:45"},
};

constexpr std::uint32_t kDemoRunMs = 3000;

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

bool EnsureDemoDrive(const std::string& dir, std::string& error) {
  std::error_code code;
  if (std::filesystem::is_directory(dir, code)) return true;
  // Built in a scratch folder and renamed, so an interrupted run never leaves
  // a half-made drive that later runs would take as it is.
  const std::filesystem::path scratch = dir + ".making";
  std::filesystem::remove_all(scratch, code);
  if (!std::filesystem::create_directories(scratch, code)) {
    error = "cannot make the demo drive " + scratch.string() + ": " + code.message();
    return false;
  }
  for (const DemoSlot& slot : kDemoSlots) {
    fwbuild::TestFirmwareOptions options;
    options.banner = slot.banner;
    options.firmwareDate = slot.firmwareDate;
    // Runs a while and resets, so that --boots shows one power cycle after another.
    options.resetAfterMs = kDemoRunMs;
    if (!WriteFile(scratch / slot.file, fwbuild::BuildTestFirmware(options))) {
      error = "cannot write " + (scratch / slot.file).string();
      return false;
    }
  }
#ifdef MR417_BUILT_LOADER_IMAGE
  // The loader file as the drive stores it; a build without the board's
  // compiler has none, and the board runs its loader natively.
  std::filesystem::copy_file(MR417_BUILT_LOADER_IMAGE, scratch / "LOADER.EXE", code);
  if (code) {
    error = "cannot copy the loader image " + std::string(MR417_BUILT_LOADER_IMAGE) + ": " + code.message();
    return false;
  }
#endif
  std::filesystem::rename(scratch, dir, code);
  if (code) {
    error = "cannot make the demo drive " + dir + ": " + code.message();
    return false;
  }
  return true;
}

bool DriveHoldsLoaderFile(const std::string& dir) {
  const board::Drive drive(dir);
  std::error_code code;
  for (const char* name : {kLoaderFile.path, kLoaderFile.ready}) {
    const std::optional<std::string> host = drive.Resolve(name, false);
    if (host && std::filesystem::is_regular_file(*host, code)) return true;
  }
  return false;
}

bool CheckDrive(const std::string& dir, std::string& error) {
  std::error_code code;
  if (std::filesystem::is_directory(dir, code)) return true;
  error = "drive folder " + dir + " does not exist (make it, or leave --drive out for the demo drive)";
  return false;
}

}  // namespace board_program
