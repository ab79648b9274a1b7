// C:\config.dat: a settings file of raw bytes. The loader knows five fields in
// it and keeps every other byte as it was read.
#pragma once

#include <cstdint>

inline constexpr char kNetConfigName[] = "config.dat";  // on drive C:, path built as "C:\%s"

// Layout of config.dat: byte offsets of the known fields, the same in the file
// and in the in-memory image. The addresses are not aligned to four bytes.
struct NetConfig {
  static constexpr unsigned masterCode = 0;        // unsigned 8-bit: the master code
  static constexpr unsigned ipAddress = 70;        // 32-bit address: the board's IP address
  static constexpr unsigned dnsAddress = 74;       // 32-bit address: DNS server
  static constexpr unsigned gatewayAddress = 78;   // 32-bit address: gateway
  static constexpr unsigned subnetMask = 82;       // 32-bit address: subnet mask
  static constexpr unsigned knownFieldsEnd = 86;   // opaque from here to the end
  static constexpr unsigned imageCapacity = 131072;  // the most the loader holds in memory
};

struct NetConfigField {
  const char* name;
  unsigned offset;
  unsigned size;  // bytes
};
inline constexpr NetConfigField kNetConfigFields[] = {
    {"masterCode", NetConfig::masterCode, 1},
    {"ipAddress", NetConfig::ipAddress, 4},
    {"dnsAddress", NetConfig::dnsAddress, 4},
    {"gatewayAddress", NetConfig::gatewayAddress, 4},
    {"subnetMask", NetConfig::subnetMask, 4},
};

// A 32-bit address holds the first number of its dotted form in its least
// significant byte; stored little-endian, the file holds the numbers in
// dotted order (192.168.1.10 is the bytes 192, 168, 1, 10).
[[nodiscard]] std::uint32_t GetNetAddress(const unsigned char* image, unsigned offset);
void SetNetAddress(unsigned char* image, unsigned offset, std::uint32_t address);

// Fills image[0, capacity) from the file, zeroing what the file does not
// cover. Returns the bytes read, or `capacity` when there is no file.
unsigned ReadNetConfig(unsigned char* image, unsigned capacity);
// Replaces the file by image[0, length). 1 when every byte was written, else 0.
int WriteNetConfig(const unsigned char* image, int length);
