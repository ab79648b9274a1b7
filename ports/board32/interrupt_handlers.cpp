#include "ports/board32/interrupt_handlers.h"

#include "ports/board32/cpu_ops.h"
#include "ports/board32/pic.h"

namespace kernel {
namespace {

constinit InterruptHandler handlers[kInterruptVectorCount] = {};
constinit ExceptionHook exceptionHook = nullptr;

// The save record: the handler, the vector it was taken from, and a tag, so
// that a record never filled in (or one of another vector) is refused.
struct SaveRecord {
  InterruptHandler handler;
  std::uint16_t vector;
  std::uint16_t tag;
};
static_assert(sizeof(SaveRecord) == sizeof(InterruptSaveRecord));
constexpr std::uint16_t kSaveTag = 0x5356;  // "VS"

bool ValidVector(int vector) { return vector >= 0 && vector < kInterruptVectorCount; }

// The timer's line drives the scheduler; no handler may take it.
bool Reserved(int vector) { return vector == InterfaceVectorOfLine(kTimerLine); }

}  // namespace

void SetExceptionHook(ExceptionHook hook) { exceptionHook = hook; }
ExceptionHook CurrentExceptionHook() { return exceptionHook; }
InterruptHandler HandlerOf(int vector) { return handlers[vector]; }

}  // namespace kernel

using namespace kernel;

int GetInterruptHandler(int vector, InterruptSaveRecord* save) {
  if (!ValidVector(vector) || save == nullptr) return 0;
  const InterruptsOff off;
  const SaveRecord record{handlers[vector], static_cast<std::uint16_t>(vector), kSaveTag};
  __builtin_memcpy(save->bytes, &record, sizeof record);
  return 1;
}

int SetInterruptHandler(int vector, InterruptHandler handler) {
  if (!ValidVector(vector) || Reserved(vector)) return 0;
  const InterruptsOff off;
  handlers[vector] = handler;
  return 1;
}

int RestoreInterruptHandler(int vector, const InterruptSaveRecord* save) {
  if (!ValidVector(vector) || save == nullptr) return 0;
  SaveRecord record;
  __builtin_memcpy(&record, save->bytes, sizeof record);
  if (record.tag != kSaveTag || record.vector != vector) return 0;
  const InterruptsOff off;
  handlers[vector] = record.handler;
  return 1;
}
