// The PC speaker behind system control port B (0x61). The loader toggles the
// speaker data bit by hand; the model records the tones: one cycle is the
// speaker switched on and then off again, and a beep is a run of cycles that
// ends when the speaker stays off for a gap of board time that its driver
// made by pausing. A tone played by a busy wait whose thread the host
// preempted has a long silence in it, but no pause: it stays one beep.
// Listeners hear of a beep as it starts, so none is lost to a reset after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "board/io_device.h"

namespace board {

class Clock;

struct Beep {
  std::uint32_t cycles = 0;
  std::uint32_t startMs = 0;  // board time of the first cycle
};

class Speaker : public IoDevice {
 public:
  static constexpr std::uint16_t kPort = 0x61;
  static constexpr std::uint16_t kPortCount = 1;
  static constexpr std::uint8_t kTimer2Gate = 0x01;   // bit 0: timer 2 gate
  static constexpr std::uint8_t kSpeakerData = 0x02;  // bit 1: speaker data enable
  // Off longer than this (board time) ends a beep. Well below the shortest
  // pause between the loader's beeps, well above one tone's half period.
  static constexpr std::uint32_t kBeepGapMs = 100;

  explicit Speaker(const Clock& clock);
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Called, on the thread that plays it, when a beep starts; number counts
  // from 1. Set before the driver plays.
  using BeepListener = std::function<void(std::size_t number, const Beep& beep)>;
  void OnBeep(BeepListener listener);

  [[nodiscard]] std::vector<Beep> Beeps() const;
  [[nodiscard]] bool On() const;

  // --- IoDevice ---
  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;

 private:
  const Clock& clock_;
  mutable std::mutex lock_;
  std::uint8_t port_ = 0;  // every bit reads back as written
  std::uint64_t lastOffMicros_ = 0;
  std::thread::id lastOffThread_{};  // who switched it off last
  std::uint64_t lastOffPauses_ = 0;  // that thread's pauses then
  std::vector<Beep> beeps_;
  BeepListener listener_;
};

}  // namespace board
