// Hardware-interrupt vectors: the handler table the board's processor
// dispatches through, and the interrupt context.
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "board/board.h"
#include "platform/board_link.h"
#include "platform/interrupt_dispatch.h"
#include "platform/interrupts.h"
#include "platform/x86.h"

namespace platform_internal {

namespace {

// The vectors the kernel programmed the interrupt controllers for.
constexpr int kMasterVectorBase = 0x08;
constexpr int kSlaveVectorBase = 0x70;
constexpr int kLinesPerController = 8;
constexpr unsigned short kMasterCommand = 0x20;
constexpr unsigned short kSlaveCommand = 0xA0;
constexpr int kNonSpecificEoi = 0x20;

// Null = the kernel's own handler.
std::array<std::atomic<InterruptHandler>, kInterruptVectorCount> handlers{};
std::mutex bindLock;
std::uint64_t boundBoard = 0;

// The kernel's handler for a line nobody claimed: ends the interrupt so the
// line and every line of lower priority stay usable.
bool InRange(int vector, int base) { return vector >= base && vector < base + kLinesPerController; }

void DefaultHandler(int vector) {
  const bool fromSlave = InRange(vector, kSlaveVectorBase);
  if (fromSlave) rtl::_outp(kSlaveCommand, kNonSpecificEoi);
  if (fromSlave || InRange(vector, kMasterVectorBase)) rtl::_outp(kMasterCommand, kNonSpecificEoi);
}

void Dispatch(int vector) {
  if (vector < 0 || vector >= kInterruptVectorCount) return;
  const InterruptHandler handler = handlers[vector].load();
  if (handler == nullptr) {
    DefaultHandler(vector);
    return;
  }
  InterruptContext context{};
  context.vector = static_cast<std::uint32_t>(vector);
  handler(&context);
  InterruptDelivered();
}

}  // namespace

void BindInterruptsToBoard() {
  board::Board* current = CurrentBoard();
  if (current == nullptr) return;
  std::lock_guard<std::mutex> hold(bindLock);
  if (boundBoard != current->Serial()) {
    // A new board starts with the kernel's handlers on every vector.
    for (auto& handler : handlers) handler.store(nullptr);
    boundBoard = current->Serial();
  }
  if (!current->Cpu().HasDispatcher()) current->Cpu().SetDispatcher(Dispatch);
}

}  // namespace platform_internal

using platform_internal::BindInterruptsToBoard;

namespace {

thread_local int interruptDepth = 0;

bool ValidVector(int vector) { return vector >= 0 && vector < kInterruptVectorCount; }

}  // namespace

int GetInterruptHandler(int vector, InterruptSaveRecord* save) {
  if (!ValidVector(vector) || save == nullptr) return 0;
  BindInterruptsToBoard();
  const InterruptHandler handler = platform_internal::handlers[vector].load();
  static_assert(sizeof handler <= sizeof save->bytes);
  std::memset(save->bytes, 0, sizeof save->bytes);
  std::memcpy(save->bytes, &handler, sizeof handler);
  return 1;
}

int SetInterruptHandler(int vector, InterruptHandler handler) {
  if (!ValidVector(vector) || handler == nullptr) return 0;
  BindInterruptsToBoard();
  platform_internal::handlers[vector].store(handler);
  return 1;
}

int RestoreInterruptHandler(int vector, const InterruptSaveRecord* save) {
  if (!ValidVector(vector) || save == nullptr) return 0;
  BindInterruptsToBoard();
  InterruptHandler handler = nullptr;
  std::memcpy(&handler, save->bytes, sizeof handler);
  platform_internal::handlers[vector].store(handler);
  return 1;
}

void EnterInterrupt() { ++interruptDepth; }

void LeaveInterrupt() {
  if (interruptDepth > 0) --interruptDepth;
}
