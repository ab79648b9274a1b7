// What the emulator engine knows about an exception but its API does not
// name. The processor model delivers exceptions itself (the engine only
// reports them), which leaves two gaps:
//  - the error code a fault pushes (a #GP's selector, say) is kept by the
//    engine and never handed out;
//  - the engine remembers the last contributory fault so that a second one
//    raised while delivering the first becomes a double fault. Only its own
//    delivery forgets it, and that never runs: left alone, the second #GP of
//    a run is reported as a double fault and the third stops the engine
//    without a word.
// Both live in the state a context save copies (the engine documents the
// context as a plain buffer of uc_context_size() bytes). Their places are
// found once per process by raising known faults on a scratch engine, and
// only used once each one was seen to hold what it should, three times over.
#pragma once

#include <cstddef>
#include <cstdint>

struct uc_struct;

namespace board {

class EngineFaultState {
 public:
  // Found on first use; safe from any thread.
  [[nodiscard]] static const EngineFaultState& Instance();

  // Whether the places were found (if not, error codes read 0 and a second
  // contributory fault in one run may be reported as a double fault).
  [[nodiscard]] bool Known() const { return known_; }

  // Right after engine uc reported a fault: its error code, and the engine's
  // fault history cleared, as a processor's own delivery clears it.
  std::uint32_t TakeErrorCode(uc_struct* uc) const;

 private:
  EngineFaultState();

  bool known_ = false;
  std::size_t errorCodeAt_ = 0;  // byte offsets in the saved context
  std::size_t historyAt_ = 0;
  std::uint32_t historyCleared_ = 0;  // what the history holds before any fault
};

}  // namespace board
