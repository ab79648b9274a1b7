// The guest's transcript, written byte by byte to the probe's text port,
// and the probe's doorbell.
#pragma once

#include <cstdint>

namespace guest {

void Print(const char* text);
// "label value\n", the value in decimal (a Win32 failure, 0xFFFFFFFF, as -1).
void Line(const char* label, std::uint32_t value);
// Opens an interrupt line at its controller's mask, for the probe to ring.
void UnmaskLine(int line);
// Pulses the probe's interrupt line (by default the master's doorbell line).
void RingDoorbell(int line);
void RingDoorbell();
// Has the probe pulse the doorbell line ms board milliseconds from now.
void RingDoorbellAfter(std::uint8_t ms);

}  // namespace guest
