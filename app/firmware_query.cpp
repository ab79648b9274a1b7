// Menu item 4: the build date inside the firmware the next boot would start,
// and that firmware's information file.
#include "app/loader.h"
#include "app/text_search.h"
#include "platform/files.h"
#include "storage/firmware_slots.h"

namespace {

constexpr const char kBuildDateText[] = "FirmwareDate:";
constexpr int kInfoLineBuffer = 256;
constexpr int kInfoLinePiece = 255;  // fgets size: at most 254 characters and a line end per call

}  // namespace

const char* CLoader::FindTextInFile(const char* text) {
  return FindTextInFileAt(NextBootPath(&bootConfig), text);
}

void CLoader::QueryFirmwareVersion() {
  Print("Search firmware hardcode info...");
  if (const char* found = FindTextInFile(kBuildDateText)) {
    Print("<%s>\n", found);
  } else {
    Print("Nothing found\n");
  }
  Print("Firmware version info...\n");

  const char* infoPath = InfoFilePath(NextBootPath(&bootConfig));
  if (infoPath == nullptr) return;
  rtl::File* info = rtl::fopen(infoPath, "r");
  if (info == nullptr) return;
  char line[kInfoLineBuffer];
  while (rtl::fgets(line, kInfoLinePiece, info) != nullptr) Print("%s", line);
  rtl::fclose(info);
  Print("Firmware file=%s\n\n", NextBootPath(&bootConfig));
}
