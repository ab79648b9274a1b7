#include "board/speaker.h"

#include "board/clock.h"

namespace board {

Speaker::Speaker(const Clock& clock) : clock_(clock) {}

void Speaker::OnBeep(BeepListener listener) {
  std::lock_guard<std::mutex> hold(lock_);
  listener_ = std::move(listener);
}

std::uint8_t Speaker::Read8(std::uint16_t) {
  std::lock_guard<std::mutex> hold(lock_);
  return port_;
}

void Speaker::Write8(std::uint16_t, std::uint8_t value) {
  BeepListener listener;
  Beep started;
  std::size_t number = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    const bool wasOn = port_ & kSpeakerData;
    const bool isOn = value & kSpeakerData;
    port_ = value;
    if (wasOn == isOn) return;
    const std::uint64_t now = clock_.NowMicros();
    if (!isOn) {
      ++beeps_.back().cycles;
      lastOffMicros_ = now;
      lastOffThread_ = std::this_thread::get_id();
      lastOffPauses_ = Clock::PausesOfThisThread();
      return;
    }
    // A silence ends a beep only if it is long and the driver paused in it:
    // the same thread that never paused since is still in the same tone.
    const bool paused =
        std::this_thread::get_id() != lastOffThread_ || Clock::PausesOfThisThread() != lastOffPauses_;
    const bool gap = now - lastOffMicros_ > std::uint64_t{kBeepGapMs} * 1000u;
    if (!beeps_.empty() && !(gap && paused)) return;
    beeps_.push_back(Beep{0, static_cast<std::uint32_t>(now / 1000u)});
    started = beeps_.back();
    number = beeps_.size();
    listener = listener_;
  }
  // Outside the lock: a listener may write a log or read the speaker.
  if (listener) listener(number, started);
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
