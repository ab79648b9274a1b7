// Menu keys 2 and 5: a firmware image or a new loader from the host, checked
// and installed.
#include <new>

#include "app/loader.h"
#include "image/crc16.h"
#include "image/markers.h"
#include "platform/console.h"
#include "platform/kernel.h"
#include "storage/firmware_slots.h"

namespace {

constexpr int kFileNameSize = 128;
constexpr std::int32_t kImageBufferSize = 2 * 1024 * 1024;  // the largest image the board takes
constexpr DWORD kWaitPollMs = 10;

}  // namespace

void CLoader::UpdateImage(int isLoader) {
  if (HostConnected() == 0) {
    rtl::printf("Not connected to a host terminal\n");
    return;
  }
  char name[kFileNameSize];
  Print("Enter file name =?");
  ReadLine(name, kFileNameSize);  // a longer name is cut to the buffer
  Print("you typed file name=%s\n", name);
  if (name[0] == '\0') {
    Print("Invalid file name\n");
    return;
  }

  auto* buffer = new (std::nothrow) std::uint8_t[kImageBufferSize];
  if (buffer == nullptr) {
    rtl::printf("Allocate memory (2 M) failed\n");
    return;
  }
  const HANDLE done = CreateEventA(nullptr, 1, 0, nullptr);
  if (done == 0) {
    // Without the event no receiver could report; refused as the buffer is.
    rtl::printf("Allocate memory (2 M) failed\n");
    delete[] buffer;
    return;
  }
  std::int32_t length = kImageBufferSize;
  OpenHandover(buffer, &length, done);
  SendFileRequest(name);
  Print("Press any key to abort...\n");
  const int arrived = AwaitTransfer(&CHostLink::SendFileCancel, kWaitPollMs);
  ClearHandover();

  // A file that arrived whole is installed even after a cancel.
  if (arrived != 0 && length > 0) {
    Print("Server received %d bytes\n", length);
    Crc16BuildTable();
    const auto size = static_cast<unsigned>(length);
    if (Crc16(buffer, length) != 0) {
      Print("\nCRC error! Retransmit again.\n\n");
    } else if (FindFirmwareMarker(buffer, size) == 0) {
      Print(isLoader != 0 ? "\nInvalid loader!\n\n" : "\nInvalid firmware!\n\n");
    } else if (isLoader == 0) {
      Print("Start to update firmware...\n");
      if (WriteFirmwareSlot(buffer, length, &bootConfig, nullptr) != 0) {
        ReceiveFirmwareInfo(name);
        Print("\nUpdate firmware successfully\n");
      } else {
        Print("\nFailed to update firmware\n");
      }
    } else if (FindLoaderMarker(buffer, size) == 0) {
      Print("\nInvalid loader.\n");
    } else {
      Print("Start to update loader...\n");
      Print(ReplaceLoaderFile(buffer, length) != 0 ? "\nUpdate loader successfully\n"
                                                   : "\nFailed to update loader\n");
    }
  }
  delete[] buffer;
  CloseHandle(done);
}
