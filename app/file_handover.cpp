// The hand-over of one file transfer between the command that asked the host
// for a file and the receiver that the host's CONNECT starts on the link's
// receive task.
#include "app/loader.h"
#include "platform/kernel.h"

namespace {

constexpr int kFileService = 128;  // the host sends requested files to this service
constexpr int kPeerReceives = 0;   // CONNECT direction of a host that wants data

}  // namespace

void CLoader::OnConnectRequest(int service, int direction) {
  if (service != kFileService || direction == kPeerReceives) return;
  handoverLock.Lock();
  if (handoverOpen != 0 && fileTransferActive == 0) {
    InterlockedExchange(&fileTransferActive, 1);
    // Without a receiver nothing would ever signal the command: it keeps waiting for one.
    if (StartFileReceiver(kFileService, rxBuffer, fileDoneEvent, rxLengthPtr) == 0) {
      InterlockedExchange(&fileTransferActive, 0);
    }
  }
  handoverLock.Unlock();
}

void CLoader::OpenHandover(std::uint8_t* buffer, std::int32_t* lengthCell, HANDLE doneEvent) {
  handoverLock.Lock();
  rxBuffer = buffer;
  rxLengthPtr = lengthCell;
  fileDoneEvent = doneEvent;
  InterlockedExchange(&fileTransferActive, 0);
  handoverOpen = 1;
  handoverLock.Unlock();
}

int CLoader::CloseHandover() {
  handoverLock.Lock();
  handoverOpen = 0;
  const int started = fileTransferActive != 0 ? 1 : 0;
  handoverLock.Unlock();
  return started;
}

void CLoader::ClearHandover() {
  handoverLock.Lock();
  handoverOpen = 0;
  rxBuffer = nullptr;
  rxLengthPtr = nullptr;
  fileDoneEvent = 0;
  handoverLock.Unlock();
}

int CLoader::AwaitTransfer(int (CHostLink::*sendCancel)(), DWORD pollMs) {
  for (;;) {
    if (KeyAvailable()) {
      GetKey();  // any key cancels
      (this->*sendCancel)();
      Print("User cancelled\n");
      // A receiver that started owns the buffer until it signals.
      if (CloseHandover() != 0) WaitForSingleObject(fileDoneEvent, INFINITE);
      break;
    }
    if (WaitForSingleObject(fileDoneEvent, 0) == WAIT_OBJECT_0) break;
    Sleep(pollMs);
  }
  CloseHandover();
  return WaitForSingleObject(fileDoneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}
