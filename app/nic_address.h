// The network adapter's station address: find the adapter by probing the
// usual I/O bases and read the MAC address from its PROM by remote DMA.
#pragma once

#include <cstdint>

// The I/O bases probed, in this order.
inline constexpr int kNicIoBaseCount = 10;
extern const std::uint32_t nicIoBases[kNicIoBaseCount];

// The adapter while its address is read.
struct NicPort {
  std::uint32_t ioBase = 0;    // used as a 16-bit port address
  std::uint32_t wordMode = 0;  // 0: the data port is read as two 8-bit inputs
};

// 1 and the first base where NicProbe succeeds, else 0 with ioBase untouched.
int FindNic(std::uint32_t* ioBase);
// 1 when an adapter with page-switched registers answers at ioBase. Puts back
// the command register and the scratch registers it used.
int NicProbe(std::uint32_t ioBase);
// Reads the PROM; mac is the first six bytes, or zeros without the signature.
void ReadStationAddress(NicPort* nic, std::uint8_t mac[6]);
// count units from adapter address 0 into buffer, byte-wide; returns 1.
int ReadNicMemory(NicPort* nic, std::uint8_t* buffer, int count);
// Programs and starts a remote read of count bytes from address page * 256.
void StartRemoteRead(NicPort* nic, int page, int count);
// One 16-bit value from the data port.
std::uint16_t ReadDataPort(NicPort* nic);
