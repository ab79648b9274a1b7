/*
 * Each byte's end is its start plus one character time, and freeAt_ carries that end to the next
 * byte. Idle() lets the next Offer() start later than that, which also begins a new run.
 */
#include "board/line/pacer.h"

#include <algorithm>

namespace board {
namespace {
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr std::uint64_t kHalvesPerBit = 2;
}  // namespace

std::uint64_t LinePacer::CharacterNanos(std::uint64_t halfBits, std::uint64_t clocksPerBit, std::uint64_t clockHz) {
  const std::uint64_t denominator = kHalvesPerBit * clockHz;
  // Half the denominator rounds to nearest: 20 half bits of 16 clocks at 1,843,200 Hz give
  // 86,805.6, returned as 86,806.
  return (halfBits * clocksPerBit * kNanosPerSecond + denominator / 2) / denominator;
}

std::uint64_t LinePacer::Offer(std::uint64_t nowNanos, std::uint64_t characterNanos) {
  // Even after Idle(), a byte offered early waits for the previous stop bit, so bytes never
  // overlap.
  const std::uint64_t start = idle_ ? std::max(nowNanos, freeAt_) : freeAt_;
  idle_ = false;
  return StartAt(start, characterNanos);
}

std::uint64_t LinePacer::StartAt(std::uint64_t startNanos, std::uint64_t characterNanos) {
  freeAt_ = startNanos + characterNanos;
  Extend(startNanos, freeAt_);
  return freeAt_;
}

void LinePacer::RestartAt(std::uint64_t endNanos, std::uint64_t characterNanos) {
  freeAt_ = endNanos;
  run_ = {endNanos - characterNanos, endNanos, 1};
}

void LinePacer::Extend(std::uint64_t startNanos, std::uint64_t endNanos) {
  if (run_.bytes == 0 || startNanos != run_.endNanos) run_ = {startNanos, startNanos, 0};
  run_.endNanos = endNanos;
  ++run_.bytes;
}

}  // namespace board
