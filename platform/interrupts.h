// Hardware-interrupt vectors and the interrupt context.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kInterruptVectorCount = 256;

// What a handler is given. The 32-bit word at byte 40 is the vector.
struct InterruptContext {
  std::uint32_t registers[10];  // saved general registers; not used by the loader
  std::uint32_t vector;
};
static_assert(offsetof(InterruptContext, vector) == 40);

using InterruptHandler = void (*)(InterruptContext* context);

// Opaque 8-byte record that remembers a vector's handler.
struct InterruptSaveRecord {
  std::uint8_t bytes[8];
};
static_assert(sizeof(InterruptSaveRecord) == 8);

int GetInterruptHandler(int vector, InterruptSaveRecord* save);              // 1 / 0
int SetInterruptHandler(int vector, InterruptHandler handler);               // 1 / 0
int RestoreInterruptHandler(int vector, const InterruptSaveRecord* save);    // 1 / 0

// Bracket a handler's body; between them only SetEvent may be called.
void EnterInterrupt();
void LeaveInterrupt();
