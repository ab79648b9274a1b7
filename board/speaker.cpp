#include "board/speaker.h"

#include "board/clock.h"

namespace board {

Speaker::Speaker(const Clock& clock) : clock_(clock) {}

std::uint8_t Speaker::Read8(std::uint16_t) {
  std::lock_guard<std::mutex> hold(lock_);
  return port_;
}

void Speaker::Write8(std::uint16_t, std::uint8_t value) {
  std::lock_guard<std::mutex> hold(lock_);
  const bool wasOn = port_ & kSpeakerData;
  const bool isOn = value & kSpeakerData;
  port_ = value;
  if (wasOn == isOn) return;
  const std::uint64_t now = clock_.NowMicros();
  if (isOn) {
    const bool gap = beeps_.empty() || now - lastOffMicros_ > std::uint64_t{kBeepGapMs} * 1000u;
    if (gap) beeps_.push_back(Beep{0, static_cast<std::uint32_t>(now / 1000u)});
  } else {
    ++beeps_.back().cycles;
    lastOffMicros_ = now;
  }
}

std::vector<Beep> Speaker::Beeps() const {
  std::lock_guard<std::mutex> hold(lock_);
  return beeps_;
}

bool Speaker::On() const {
  std::lock_guard<std::mutex> hold(lock_);
  return port_ & kSpeakerData;
}

}  // namespace board
