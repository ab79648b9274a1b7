/*
 * Times a boot from outside: the board program runs on a drive folder holding a 2 MB firmware, and
 * its event file is polled for power-on and hand-over. MeasureBoot builds the image once, lets
 * OneBoot give each run its own folder and process, keeps the shortest time and takes the scaled
 * greeting wait off it.
 */
#include "bench/boot_cost.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "bench/bench_image.h"
#include "bench/bench_process.h"
#include "tools/test_firmware.h"

namespace bench {
namespace {

constexpr double kBootScale = 1000;
// The waits the loader makes on its way to the hand-over without a host, in
// board milliseconds: the wait for the host's greeting.
constexpr double kSpecifiedWaitMs = 1000;
constexpr char kSlotFile[] = "RIZEZU1.BIN";
constexpr char kPowerOn[] = "\"event\":\"power-on\"";
constexpr char kHandedOver[] = "\"event\":\"firmware-report\"";
constexpr auto kLookAgain = std::chrono::microseconds(200);
constexpr auto kRunLimit = std::chrono::seconds(60);
constexpr std::size_t kTrailerBytes = 2;
constexpr unsigned kPadSeed = 5;

// The test firmware (it reports its entry at once, then halts the board),
// grown to 2 MB with random bytes after its sections and sealed again.
std::vector<std::uint8_t> BigFirmware() {
  std::vector<std::uint8_t> image = fwbuild::BuildTestFirmware({});
  // The old trailer comes off first, and the filling stops two bytes short of 2 MB to leave room
  // for the new one.
  image.resize(image.size() - kTrailerBytes);
  unsigned state = kPadSeed;
  while (image.size() < kImageBytes - kTrailerBytes) {
    // Unsigned overflow wraps, as this generator needs. Its low bits repeat after short periods,
    // so the byte is taken from bits 16 to 23.
    state = state * 1103515245u + 12345u;
    image.push_back(static_cast<std::uint8_t>(state >> 16));
  }
  fwbuild::SealImage(image);
  return image;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool OneBoot(const Programs& programs, const std::vector<std::uint8_t>& firmware, double& totalMs, std::string& error) {
  TempFolder folder("bench-boot");
  const std::string drive = folder.Path() + "/drive";
  std::filesystem::create_directory(drive);
  WriteFile(drive + "/" + kSlotFile, firmware);
  const std::string events = folder.Path() + "/events";
  const pid_t board = Spawn({programs.board, "--drive", drive, "--nic", "none", "--boots", "1", "--time-scale",
                             std::to_string(kBootScale), "--events", events},
                            "");
  using Clock = std::chrono::steady_clock;
  const auto limit = Clock::now() + kRunLimit;
  std::optional<Clock::time_point> poweredOn;
  std::optional<Clock::time_point> handedOver;
  while (!handedOver && Clock::now() < limit) {
    const std::string text = Read(events);
    // Read after the file, so a time is never earlier than the moment its event could be seen. The
    // sleep between looks, 200 microseconds or more, limits how finely a boot is timed.
    const auto now = Clock::now();
    if (!poweredOn && text.find(kPowerOn) != std::string::npos) poweredOn = now;
    if (poweredOn && text.find(kHandedOver) != std::string::npos) handedOver = now;
    std::this_thread::sleep_for(kLookAgain);
  }
  // Ended on success and on timeout alike, and before the folder's destructor removes the drive
  // the board works on.
  End(board);
  if (!handedOver) {
    error = "the firmware never reported its start";
    return false;
  }
  totalMs = std::chrono::duration<double, std::milli>(*handedOver - *poweredOn).count();
  return true;
}

}  // namespace

BootResult MeasureBoot(const Programs& programs, int runs) {
  BootResult result;
  const std::vector<std::uint8_t> firmware = BigFirmware();
  // 1000 board milliseconds at scale 1000 are 1 ms of host time, so a best total of 41.5 ms leaves
  // 40.5 ms as the boot's own.
  result.specifiedMs = kSpecifiedWaitMs / kBootScale;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    double totalMs = 0;
    if (!OneBoot(programs, firmware, totalMs, result.error)) return result;
    // ok is still false in the first run, so its time is taken as it is; after that only a shorter
    // one replaces it.
    if (!result.ok || totalMs < result.totalMs) result.totalMs = totalMs;
    result.ok = true;
  }
  result.ownMs = result.totalMs - result.specifiedMs;
  return result;
}

}  // namespace bench
