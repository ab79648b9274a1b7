// The ESC window and the maintenance menu.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/loader.h"
#include "app/machine_services.h"
#include "app/nic_address.h"
#include "app/product.h"
#include "platform/kernel.h"
#include "storage/net_config.h"

namespace {

constexpr int kEscape = 27;
constexpr DWORD kEscWindowMs = 2000;
constexpr DWORD kEscPollMs = 50;
constexpr DWORD kRebootPauseMs = 200;

// The hidden word never holds a menu key: a menu key clears the window.
constexpr std::string_view kHiddenWord = "ZORPIK";
constexpr int kTypedHistorySize = 20;

// The five %s take items 2 to 6 in order. Item 3 arrives already formatted because it holds a
// number, and items 5 and 6 are empty strings while hidden.
constexpr const char kMenuFormat[] = "------ Loader Menu -----\n [1] Set IP/DNS/GW\n%s%s%s%s%s [X] Exit\n";
constexpr const char kItem2[] = " [2] Update firmware\n";
constexpr const char kItem3Format[] = " [3] Set Master Code ...(current=%d)\n";
constexpr const char kItem4[] = " [4] Query firmware version\n";
constexpr const char kItem5[] = " [5] Revise ZAZ ODEZEV\n";
constexpr const char kItem6[] = " [6] Reboot\n";
constexpr const char kMenuKeys[] = "1234X";
constexpr const char kHiddenKeys[] = "1234X56";

// Keys from the host route may be negative (signed bytes); only ASCII letters change.
int UpperCase(int key) { return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key; }

bool IsAccepted(int key, bool hiddenItemsShown) {
  const char* accepted = hiddenItemsShown ? kHiddenKeys : kMenuKeys;
  // strchr would also match the terminating NUL, so key 0 has to be refused before the search, as
  // are the negative keys of the host route.
  return key > 0 && key < 128 && std::strchr(accepted, key) != nullptr;
}

// The last keys that were not menu keys, oldest first.
class TypedHistory {
 public:
  void Clear() { count_ = 0; }
  void Append(int key) {
    if (count_ == kTypedHistorySize) {
      // When 20 keys are held, the oldest drops out and the other 19 move down, so the hidden word
      // is found however many keys came before it.
      std::memmove(keys_, keys_ + 1, kTypedHistorySize - 1);
      --count_;
    }
    keys_[count_++] = static_cast<char>(key);
  }
  [[nodiscard]] bool HoldsHiddenWord() const {
    // keys_ has no terminating NUL; the view is bounded by count_, which also hides keys left over
    // from before a Clear.
    return std::string_view(keys_, static_cast<std::size_t>(count_)).find(kHiddenWord) != std::string_view::npos;
  }

 private:
  char keys_[kTypedHistorySize] = {};
  int count_ = 0;
};

}  // namespace

void CLoader::RunMenu(int noHostLink) {
  // Without a connected host the menu opens only when noHostLink is nonzero, and then on the local
  // screen and keyboard.
  if (noHostLink == 0 && HostConnected() == 0) return;

  Print("Starting loader...");
  const DWORD start = GetTickCount();
  bool escape = false;
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512
  // ms. Keys other than ESC are read and dropped, one per pass.
  while (GetTickCount() - start < kEscWindowMs) {
    if (KeyAvailable() && GetKey() == kEscape) {
      escape = true;
      break;
    }
    Sleep(kEscPollMs);
  }
  if (!escape) return;

  netConfigSize = static_cast<std::int32_t>(ReadNetConfig(netConfigImage, kNetConfigCapacity));

  Print("\n  %s Loader %s\n", kBoardModel, kLoaderVersion);
  Print("  Quandrel, Inc.  %s\n", kReleaseDate);

  std::uint32_t ioBase = 0;
  if (FindNic(&ioBase)) {
    NicPort nic{ioBase, 0};
    std::uint8_t mac[6];
    ReadStationAddress(&nic, mac);
    Print("MAC Address=%02X.%02X.%02X.%02X.%02X.%02X\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  }

  bool hiddenItemsShown = false;
  TypedHistory typedHistory;
  for (;;) {
    char item3[64];
    // Formatted anew on each pass, so a code changed through item 3 shows at once.
    std::snprintf(item3, sizeof item3, kItem3Format, static_cast<int>(netConfigImage[0]));
    Print(kMenuFormat, kItem2, item3, kItem4, hiddenItemsShown ? kItem5 : "", hiddenItemsShown ? kItem6 : "");
    Print("Choose ?");
    const int key = UpperCase(GetKey());
    Print("\n");

    if (!IsAccepted(key, hiddenItemsShown)) {
      typedHistory.Append(key);
      if (typedHistory.HoldsHiddenWord()) hiddenItemsShown = true;
      continue;
    }
    // The word must be typed without a menu key in between: ZOR, 1, PIK reveals nothing.
    typedHistory.Clear();
    switch (key) {
      case '1': SetNetworkSettings(); break;
      case '2': UpdateImage(0); break;
      case '3': SetMasterCode(); break;
      case '4': QueryFirmwareVersion(); break;
      case '5': UpdateImage(1); break;
      case '6':
        Print("Boot system, please wait...\n");
        Sleep(kRebootPauseMs);
        RebootBoard();
        return;
      // Nothing is left to save here, since items 1 and 3 write config.dat themselves.
      case 'X': return;
      default: break;
    }
  }
}
