// The kernel's hardware-interrupt vectors and interrupt context.
#pragma once

#include <cstdint>

inline constexpr int kInterruptVectorCount = 256;

// What a handler is given; the 32-bit word at byte 40 is the vector.
struct InterruptContext {
  std::uint32_t registers[10];
  std::uint32_t vector;
};

using InterruptHandler = void (*)(InterruptContext* context);

// The kernel's 8-byte record of a vector's handler.
struct InterruptSaveRecord {
  std::uint8_t bytes[8];
};

int GetInterruptHandler(int vector, InterruptSaveRecord* save);              // 1 / 0
int SetInterruptHandler(int vector, InterruptHandler handler);               // 1 / 0
int RestoreInterruptHandler(int vector, const InterruptSaveRecord* save);    // 1 / 0

void EnterInterrupt();
void LeaveInterrupt();
