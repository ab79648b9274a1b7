// The loader application object: the host link plus the boot configuration,
// the image of config.dat and the hand-over fields of one file transfer. Its
// three steps run in the host session: BeforeMenu, RunMenu, BootFirmware.
#pragma once

#include <cstdint>

#include "framework/mutex.h"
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
  // Keys 2 (isLoader 0) and 5 (isLoader 1): a new firmware or loader from the host.
  void UpdateImage(int isLoader);
  // The information text of the file just installed, shown and saved for the
  // firmware the next boot starts.
  void ReceiveFirmwareInfo(const char* name);

  // CHostLink
  void RunMenu(int noHostLink) override;
  void BeforeMenu(int noHostLink) override;
  void BootFirmware(int noHostLink) override;

  // CEndpoint: a CONNECT for the file service starts the receiver of the
  // command that waits for it; any other finds no listener and is refused.
  void OnConnectRequest(int service, int direction) override;

  // Hand-over fields of a file transfer; meaningful only while a command waits.
  HANDLE fileDoneEvent = 0;
  std::int32_t* rxLengthPtr = nullptr;
  std::uint8_t* rxBuffer = nullptr;
  // config.dat as read when the menu opened, and the length to write back.
  std::uint8_t netConfigImage[kNetConfigCapacity] = {};
  std::int32_t netConfigSize = 0;
  volatile LONG fileTransferActive = 0;
  BootConfig bootConfig{};

 private:
  // Sets the hand-over fields for a request about to go out and opens it to
  // one receiver.
  void OpenHandover(std::uint8_t* buffer, std::int32_t* lengthCell, HANDLE doneEvent);
  // No receiver starts after this; 1 when one had started (it signals
  // fileDoneEvent when it ends).
  int CloseHandover();
  // The wait loop of a request: ends when the receiver signalled, or on a key
  // (sendCancel goes to the host). 1 when fileDoneEvent is signalled.
  int AwaitTransfer(int (CHostLink::*sendCancel)(), DWORD pollMs);
  void ClearHandover();

  // A receiver may start only while a command waits and has none yet: a
  // CONNECT after a cancel, after the command, or a second one would write
  // into a buffer that is gone or taken. Guards the fields above and
  // handoverOpen between the receive task and the menu thread.
  CMutex handoverLock;
  LONG handoverOpen = 0;
};
