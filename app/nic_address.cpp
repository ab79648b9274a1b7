#include "app/nic_address.h"

#include <cstring>

#include "platform/x86.h"

const std::uint32_t nicIoBases[kNicIoBaseCount] = {0x200, 0x220, 0x240, 0x260, 0x280,
                                                   0x2C0, 0x300, 0x320, 0x340, 0x360};

namespace {

// DP8390 registers, as offsets from the I/O base.
constexpr std::uint16_t kRegCr = 0x00;     // command register, every page
constexpr std::uint16_t kRegScratch = 0x03;  // BNRY on page 0, PAR2 on page 1: the probe's scratch
constexpr std::uint16_t kRegIsr = 0x07;    // page 0: interrupt status
constexpr std::uint16_t kRegRsar0 = 0x08;  // page 0: remote start address, low
constexpr std::uint16_t kRegRsar1 = 0x09;  // page 0: remote start address, high
constexpr std::uint16_t kRegRbcr0 = 0x0A;  // page 0: remote byte count, low
constexpr std::uint16_t kRegRbcr1 = 0x0B;  // page 0: remote byte count, high
constexpr std::uint16_t kRegDcr = 0x0E;    // page 0: data configuration
constexpr std::uint16_t kRegImr = 0x0F;    // page 0: interrupt mask
constexpr std::uint16_t kRegData = 0x10;   // remote DMA data port

// Command register values.
constexpr std::uint8_t kCrPage0 = 0x20;           // page 0, remote DMA aborted, neither start nor stop
constexpr std::uint8_t kCrPage1 = 0x60;           // page 1, the same
constexpr std::uint8_t kCrPage0Start = 0x22;      // page 0, remote DMA aborted, start
constexpr std::uint8_t kCrRemoteReadStart = 0x0A; // page 0, remote read, start
constexpr std::uint8_t kCrPageBits = 0xC0;        // PS1..PS0 as read back
constexpr std::uint8_t kCrPage1Bits = 0x40;       // PS = 01

constexpr std::uint8_t kOpenBus = 0xFF;        // a port nothing answers
constexpr std::uint8_t kPattern0 = 0xA5;       // written to page 0's scratch
constexpr std::uint8_t kPattern1 = 0x5A;       // written to page 1's scratch
constexpr std::uint8_t kClearAllStatus = 0xFF; // ISR: write 1 to clear
constexpr std::uint8_t kDcrByteWide = 0x00;    // byte-wide transfers
constexpr std::uint8_t kImrMaskAll = 0x00;     // no interrupt enabled

constexpr int kPromUnits = 32;
constexpr int kSignatureAt = 14;               // bytes 14 and 15
constexpr std::uint8_t kSignatureByte = 0x57;  // 'W'

int In8(std::uint32_t port) { return rtl::_inp(static_cast<unsigned short>(port)); }
void Out8(std::uint32_t port, int value) { rtl::_outp(static_cast<unsigned short>(port), value); }

}  // namespace

int FindNic(std::uint32_t* ioBase) {
  for (const std::uint32_t base : nicIoBases) {
    if (NicProbe(base)) {
      *ioBase = base;
      return 1;
    }
  }
  return 0;
}

int NicProbe(std::uint32_t base) {
  const std::uint32_t scratch = base + kRegScratch;
  const int cr = In8(base + kRegCr);
  if (cr == kOpenBus) return 0;

  Out8(base + kRegCr, kCrPage0);
  if ((In8(base + kRegCr) & kCrPageBits) != 0) {
    Out8(base + kRegCr, cr);
    return 0;
  }

  const int old3 = In8(scratch);
  Out8(scratch, kPattern0);
  if (In8(scratch) != kPattern0) {
    Out8(scratch, old3);
    Out8(base + kRegCr, cr);
    return 0;
  }

  Out8(base + kRegCr, kCrPage1);
  if ((In8(base + kRegCr) & kCrPageBits) != kCrPage1Bits) {
    Out8(base + kRegCr, cr);
    Out8(scratch, old3);
    return 0;
  }

  const int par2 = In8(scratch);
  Out8(scratch, kPattern1);
  if (In8(scratch) != kPattern1) {
    Out8(base + kRegCr, cr);
    Out8(scratch, old3);
    return 0;
  }

  // A device without page switching shows page 1's pattern on page 0 too.
  Out8(base + kRegCr, kCrPage0);
  if (In8(scratch) != kPattern0) {
    Out8(scratch, old3);
    Out8(base + kRegCr, cr);
    return 0;
  }

  Out8(base + kRegCr, kCrPage1);
  Out8(scratch, par2);
  Out8(base + kRegCr, kCrPage0);
  Out8(scratch, old3);
  Out8(base + kRegCr, cr);
  return 1;
}

void ReadStationAddress(NicPort* nic, std::uint8_t mac[6]) {
  std::uint8_t prom[kPromUnits];
  std::memset(prom, 0, sizeof prom);
  ReadNicMemory(nic, prom, kPromUnits);
  if (prom[kSignatureAt] == kSignatureByte && prom[kSignatureAt + 1] == kSignatureByte) {
    std::memcpy(mac, prom, 6);
  } else {
    std::memset(mac, 0, 6);
  }
}

// The adapter delivers each PROM byte twice on its byte-wide bus; keeping the
// first of every two reads puts the 16 PROM bytes into buffer[0..15].
int ReadNicMemory(NicPort* nic, std::uint8_t* buffer, int count) {
  StartRemoteRead(nic, 0, count);
  Out8(nic->ioBase + kRegDcr, kDcrByteWide);
  nic->wordMode = 0;
  for (int i = 0; i < count; ++i) buffer[i] = static_cast<std::uint8_t>(ReadDataPort(nic) & 0xFF);
  return 1;
}

void StartRemoteRead(NicPort* nic, int page, int count) {
  const std::uint32_t base = nic->ioBase;
  Out8(base + kRegCr, kCrPage0Start);
  Out8(base + kRegRsar0, 0);
  Out8(base + kRegRsar1, page);
  Out8(base + kRegRbcr0, count & 0xFF);
  Out8(base + kRegRbcr1, (count >> 8) & 0xFF);
  Out8(base + kRegImr, kImrMaskAll);
  Out8(base + kRegIsr, kClearAllStatus);
  Out8(base + kRegCr, kCrRemoteReadStart);
}

std::uint16_t ReadDataPort(NicPort* nic) {
  const std::uint32_t port = nic->ioBase + kRegData;
  if (nic->wordMode) return rtl::_inpw(static_cast<unsigned short>(port));
  const int lo = In8(port);
  const int hi = In8(port);
  return static_cast<std::uint16_t>(hi * 256 + lo);
}
