// Menu items 1 and 3: the board's network addresses and the master code, as
// fields of the in-memory image of config.dat.
#include <cstdlib>

#include "app/dotted_quad.h"
#include "app/loader.h"
#include "storage/net_config.h"

namespace {

constexpr int kAddressLineSize = 256;
constexpr int kMasterCodeLineSize = 16;
constexpr long kMasterCodeMin = 0;
constexpr long kMasterCodeMax = 10;

int UpperCase(int key) { return (key >= 'a' && key <= 'z') ? key - 'a' + 'A' : key; }

}  // namespace

void CLoader::SetNetworkSettings() {
  struct Entry {
    const char* prompt;
    std::uint32_t value;
  };
  // In the order asked; the summary and the store use the same order.
  Entry entries[] = {
      {"Ip addr(current: %s)= ?", GetNetAddress(netConfigImage, NetConfig::ipAddress)},
      {"subnet mask (current: %s)= ?", GetNetAddress(netConfigImage, NetConfig::subnetMask)},
      {"GW ip (current: %s)= ", GetNetAddress(netConfigImage, NetConfig::gatewayAddress)},
      {"DNS ip (current: %s)=? ", GetNetAddress(netConfigImage, NetConfig::dnsAddress)},
  };
  Entry& ip = entries[0];
  Entry& mask = entries[1];
  Entry& gw = entries[2];
  Entry& dns = entries[3];

  for (;;) {
    for (Entry& entry : entries) {
      Print(entry.prompt, FormatDottedQuad(entry.value));
      char line[kAddressLineSize];
      ReadLine(line, sizeof line);
      if (line[0] != '\0') entry.value = ParseDottedQuad(line);
    }
    Print("IP:%s/ MSK:%s/ GW:%s/ DNS:%s\n", FormatDottedQuad(ip.value), FormatDottedQuad(mask.value),
          FormatDottedQuad(gw.value), FormatDottedQuad(dns.value));
    Print("Is the configuration correct ?(Yes/No/Cancel)");
    const int answer = UpperCase(GetKey());
    Print("\n");
    if (answer == 'Y') {
      Print("configuration changed\n");
      SetNetAddress(netConfigImage, NetConfig::ipAddress, ip.value);
      SetNetAddress(netConfigImage, NetConfig::subnetMask, mask.value);
      SetNetAddress(netConfigImage, NetConfig::gatewayAddress, gw.value);
      SetNetAddress(netConfigImage, NetConfig::dnsAddress, dns.value);
      WriteNetConfig(netConfigImage, netConfigSize);
      return;
    }
    if (answer == 'C') return;
    // Any other answer asks again, showing the values just entered.
  }
}

void CLoader::SetMasterCode() {
  const std::int32_t current = netConfigImage[NetConfig::masterCode];
  Print("Master Code = 0..10\n");
  Print("Enter Master Code=");
  char line[kMasterCodeLineSize];
  ReadLine(line, sizeof line);
  if (line[0] == '\0') return;
  // strtol reads as atol does (blanks, a sign, digits up to the first other
  // character) but saturates instead of overflowing.
  const long value = std::strtol(line, nullptr, 10);
  if (value == current) return;
  // The announced range is enforced: a code outside it would be stored cut
  // to eight bits as some other code. The image and the file stay as they were.
  if (value < kMasterCodeMin || value > kMasterCodeMax) {
    Print("Master Code must be 0..10\n");
    return;
  }
  netConfigImage[NetConfig::masterCode] = static_cast<std::uint8_t>(value);
  WriteNetConfig(netConfigImage, netConfigSize);
  Print("Master code was changed\n");
}
