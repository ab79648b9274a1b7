// Register map of the 16550 UART as the board's model decodes it: offsets
// from the base port and the bits of each register (National Semiconductor
// PC16550D data sheet, table II). Tests address the model through these names.
#pragma once

#include <cstdint>

namespace board::uart {

// --- Offsets from the base port ---
inline constexpr std::uint16_t kRbr = 0;  // read, DLAB 0: receiver buffer
inline constexpr std::uint16_t kThr = 0;  // write, DLAB 0: transmitter holding
inline constexpr std::uint16_t kDll = 0;  // DLAB 1: divisor latch, low byte
inline constexpr std::uint16_t kIer = 1;  // DLAB 0: interrupt enable
inline constexpr std::uint16_t kDlm = 1;  // DLAB 1: divisor latch, high byte
inline constexpr std::uint16_t kIir = 2;  // read: interrupt identification
inline constexpr std::uint16_t kFcr = 2;  // write: FIFO control
inline constexpr std::uint16_t kLcr = 3;  // line control
inline constexpr std::uint16_t kMcr = 4;  // modem control
inline constexpr std::uint16_t kLsr = 5;  // line status
inline constexpr std::uint16_t kMsr = 6;  // modem status
inline constexpr std::uint16_t kScr = 7;  // scratch
inline constexpr std::uint16_t kPortCount = 8;

// --- Interrupt enable ---
inline constexpr std::uint8_t kIerRxData = 0x01;      // ERBFI: received data available
inline constexpr std::uint8_t kIerThrEmpty = 0x02;    // ETBEI: transmitter holding register empty
inline constexpr std::uint8_t kIerLineStatus = 0x04;  // ELSI: receiver line status
inline constexpr std::uint8_t kIerModemStatus = 0x08; // EDSSI: modem status
inline constexpr std::uint8_t kIerMask = 0x0F;        // bits 4..7 always read 0

// --- Interrupt identification (bits 1..2 name the cause when bit 0 is 0) ---
inline constexpr std::uint8_t kIirNoPending = 0x01;   // no interrupt pending
inline constexpr std::uint8_t kIirModemStatus = 0x00; // priority 4: modem status change
inline constexpr std::uint8_t kIirThrEmpty = 0x02;    // priority 3: transmitter holding register empty
inline constexpr std::uint8_t kIirRxData = 0x04;      // priority 2: received data available
inline constexpr std::uint8_t kIirLineStatus = 0x06;  // priority 1: receiver line status

// --- Line control ---
inline constexpr std::uint8_t kLcrWordLength = 0x03;  // WLS1..0: 5 + value data bits
inline constexpr std::uint8_t kLcrTwoStopBits = 0x04; // STB: 2 stop bits (1.5 with 5 data bits)
inline constexpr std::uint8_t kLcrParity = 0x08;      // PEN: a parity bit is sent
inline constexpr std::uint8_t kLcrBreak = 0x40;       // set break
inline constexpr std::uint8_t kLcrDlab = 0x80;        // divisor latch access
inline constexpr std::uint8_t kLcr8N1 = 0x03;         // 8 data bits, no parity, 1 stop bit

// --- Modem control ---
inline constexpr std::uint8_t kMcrDtr = 0x01;   // data terminal ready
inline constexpr std::uint8_t kMcrRts = 0x02;   // request to send
inline constexpr std::uint8_t kMcrOut1 = 0x04;  // user output 1
inline constexpr std::uint8_t kMcrOut2 = 0x08;  // user output 2: on a PC, gates INTR to the 8259
inline constexpr std::uint8_t kMcrLoop = 0x10;  // local loopback
inline constexpr std::uint8_t kMcrMask = 0x1F;  // bits 5..7 always read 0

// --- Line status ---
inline constexpr std::uint8_t kLsrDataReady = 0x01;   // DR: a byte waits in the receiver buffer
inline constexpr std::uint8_t kLsrOverrun = 0x02;     // OE: a byte arrived before the last was read
inline constexpr std::uint8_t kLsrParity = 0x04;      // PE: parity error
inline constexpr std::uint8_t kLsrFraming = 0x08;     // FE: framing error
inline constexpr std::uint8_t kLsrBreak = 0x10;       // BI: break received
inline constexpr std::uint8_t kLsrThrEmpty = 0x20;    // THRE: transmitter holding register empty
inline constexpr std::uint8_t kLsrTxEmpty = 0x40;     // TEMT: holding and shift register both empty
inline constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;

// --- Modem status (low nibble: changes since the last read; high nibble: inputs) ---
inline constexpr std::uint8_t kMsrDeltaCts = 0x01;     // DCTS: CTS changed
inline constexpr std::uint8_t kMsrDeltaDsr = 0x02;     // DDSR: DSR changed
inline constexpr std::uint8_t kMsrTrailingRi = 0x04;   // TERI: RI went from on to off
inline constexpr std::uint8_t kMsrDeltaDcd = 0x08;     // DDCD: DCD changed
inline constexpr std::uint8_t kMsrDeltas = 0x0F;
inline constexpr std::uint8_t kMsrCts = 0x10;  // clear to send
inline constexpr std::uint8_t kMsrDsr = 0x20;  // data set ready
inline constexpr std::uint8_t kMsrRi = 0x40;   // ring indicator
inline constexpr std::uint8_t kMsrDcd = 0x80;  // data carrier detect
inline constexpr std::uint8_t kMsrInputs = kMsrCts | kMsrDsr | kMsrRi | kMsrDcd;

// The baud-rate generator's input: the PC's 1.8432 MHz crystal, divided by
// 16 and then by the divisor latch.
inline constexpr std::uint32_t kInputClockHz = 1843200;
inline constexpr std::uint32_t kClocksPerBit = 16;

}  // namespace board::uart
