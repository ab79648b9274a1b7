// The information text of a firmware just installed: asked from the host,
// shown, and saved as the information file of the firmware the next boot starts.
#include <new>

#include "app/loader.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "storage/firmware_slots.h"

namespace {

constexpr std::int32_t kInfoCapacity = 65536;  // the longest text; one more byte holds its NUL
constexpr DWORD kInfoPollMs = 0;                // the loop only yields between passes

}  // namespace

void CLoader::ReceiveFirmwareInfo(const char* name) {
  auto* text = new (std::nothrow) std::uint8_t[kInfoCapacity + 1];
  if (text == nullptr) {
    rtl::printf("Allocate memory (64K ) failed\n");
    return;
  }
  const HANDLE done = CreateEventA(nullptr, 1, 0, nullptr);
  if (done == 0) {
    rtl::printf("Allocate memory (64K ) failed\n");
    delete[] text;
    return;
  }
  std::int32_t length = kInfoCapacity;
  OpenHandover(text, &length, done);
  SendInfoRequest(name);
  const int arrived = AwaitTransfer(&CHostLink::SendInfoCancel, kInfoPollMs);
  ClearHandover();

  if (arrived != 0 && length > 0) {
    Print("Server received firmware information as follows:\n");
    // One console text per byte, as the host terminal has always received it.
    for (std::int32_t i = 0; i < length; ++i) Print("%c", text[i]);
    text[length] = '\0';
    const char* path = InfoFilePath(NextBootPath(&bootConfig));
    rtl::File* info = path != nullptr ? rtl::fopen(path, "w+") : nullptr;
    if (info != nullptr) {
      rtl::fputs(reinterpret_cast<const char*>(text), info);
      rtl::fclose(info);
    } else {
      Print("Failed to save firmware information!\n");
    }
  }
  CloseHandle(done);
  delete[] text;
}
