// The boot sequence: choose a firmware slot, read and check its image, record
// the choice in C:\LOADER.CFG and start the image.
#include <cstring>

#include "app/loader.h"
#include "app/machine_services.h"
#include "image/crc16.h"
#include "image/image_loader.h"
#include "image/load_window.h"
#include "image/markers.h"
#include "image/pe_launch.h"
#include "platform/console.h"
#include "platform/kernel.h"
#include "platform/memory.h"
#include "platform/x86.h"

namespace {

constexpr const char kSlot1Default[] = "C:\\RiZezu1.bin";
constexpr const char kSlot2Default[] = "C:\\RiZezu2.bin";
constexpr int kFirstAttempt = 2;  // attempts run with the counter at 2, 1 and 0
constexpr DWORD kInvalidFirmwarePauseMs = 3000;
constexpr int kGiveUpBeeps = 10;
constexpr int kGiveUpTone = 0;
constexpr int kGiveUpToneCycles = 500;
constexpr DWORD kGiveUpBeepGapMs = 300;

// The slot to start, as a table of the record's state:
//   select 1 or 2                       -> that slot (lastBoot follows it)
//   lastBoot 1 and slot 1 confirmed     -> slot 1
//   lastBoot 2 and slot 2 confirmed     -> slot 2
//   otherwise, or the path is empty     -> the other slot than lastBoot (1 after 0)
//   and that path empty too             -> the slot 1 default file
// A slot that was started but never confirmed is thereby not chosen again.
const char* ChooseBootPath(BootConfig& config) {
  char* candidate = nullptr;
  if (config.select == 1 || config.select == 2) {
    config.lastBoot = config.select;
    candidate = config.select == 1 ? config.fw1Path : config.fw2Path;
  } else if (config.lastBoot == 1 && (config.bootHistory & kBootHistorySlot1)) {
    candidate = config.fw1Path;
  } else if (config.lastBoot == 2 && (config.bootHistory & kBootHistorySlot2)) {
    candidate = config.fw2Path;
  }
  if (candidate == nullptr || candidate[0] == '\0') {
    if (config.lastBoot == 1) {
      config.lastBoot = 2;
      candidate = config.fw2Path;
    } else {
      config.lastBoot = 1;
      candidate = config.fw1Path;
    }
  }
  if (candidate[0] == '\0') {
    std::strncpy(config.fw1Path, kSlot1Default, sizeof config.fw1Path - 1);
    config.lastBoot = 1;
    return kSlot1Default;
  }
  return candidate;
}

}  // namespace

void CLoader::BootFirmware(int /*noHostLink*/) {
  DisableInterrupts();
  const char* path = ChooseBootPath(bootConfig);

  // A read failure moves on to the default files; a CRC error retries the
  // same file; a file without the firmware marker ends the sequence at once.
  int length = 0;
  bool accepted = false;
  for (int attempt = kFirstAttempt; attempt >= 0 && !accepted; --attempt) {
    if (!LoadImageFile(kLoadAddress, path, &length)) {
      path = attempt == kFirstAttempt ? kSlot1Default : kSlot2Default;
      continue;
    }
    Crc16BuildTable();
    const auto bytes = static_cast<std::uint32_t>(length);
    const std::uint8_t* image = PhysicalToHost(kLoadAddress, bytes == 0 ? 1 : bytes);
    if (image == nullptr || (Crc16(image, length) & 0xFFFF) != 0) {
      rtl::printf("CRC error on %s\n", path);
      continue;
    }
    if (!FindFirmwareMarker(image, bytes)) {
      rtl::printf("Invalid firmware\n");
      Sleep(kInvalidFirmwarePauseMs);
      RebootBoard();
    }
    accepted = true;
  }

  if (!accepted) {
    for (int i = 0; i < kGiveUpBeeps; ++i) {
      SpeakerBeep(kGiveUpTone, kGiveUpToneCycles);
      Sleep(kGiveUpBeepGapMs);
    }
    RebootBoard();
  }

  rtl::printf("Use firmware: %s\n", path);
  bootConfig.select = 0;
  WriteBootConfig(&bootConfig);
  LaunchPeImage(kLoadAddress, static_cast<std::uint32_t>(length));
  rtl::printf("Nerver go to here\n");
}
