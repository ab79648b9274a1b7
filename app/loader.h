// The loader application object: the host link plus the boot configuration,
// the image of config.dat and the hand-over fields of one file transfer. Its
// three steps run in the host session: BeforeMenu, RunMenu, BootFirmware.
#pragma once

#include <cstdint>

#include "link/host_link.h"
#include "platform/kernel_types.h"
#include "storage/boot_config.h"
#include "storage/net_config.h"

inline constexpr int kNetConfigCapacity = NetConfig::imageCapacity;  // the largest config.dat the menu edits

class CLoader : public CHostLink {
 public:
  // Reads C:\LOADER.CFG; a missing file leaves bootConfig all zero.
  CLoader();
  ~CLoader() override = default;
  CLoader(const CLoader&) = delete;
  CLoader& operator=(const CLoader&) = delete;

  // Menu commands, on the menu thread.
  void SetNetworkSettings();
  void SetMasterCode();
  void QueryFirmwareVersion();
  // Searches the file the next boot would choose; null when there is none
  // or it holds no occurrence. The result lives until the next search.
  const char* FindTextInFile(const char* text);

  // CHostLink
  void RunMenu(int noHostLink) override;
  void BeforeMenu(int noHostLink) override;
  void BootFirmware(int noHostLink) override;

  // Hand-over fields of a file transfer; meaningful only while a command waits.
  HANDLE fileDoneEvent = 0;
  std::int32_t* rxLengthPtr = nullptr;
  std::uint8_t* rxBuffer = nullptr;
  // config.dat as read when the menu opened, and the length to write back.
  std::uint8_t netConfigImage[kNetConfigCapacity] = {};
  std::int32_t netConfigSize = 0;
  volatile LONG fileTransferActive = 0;
  BootConfig bootConfig{};
};
