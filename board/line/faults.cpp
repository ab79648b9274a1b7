/*
 * Faults are drawn as gaps: each direction's stream counts down the bytes to its next flipped bit
 * and its next loss, and draws a new gap when a count runs out. Dead spans stand apart from the
 * streams: Apply() does not look at them, so a caller asks Dead() first.
 */
#include "board/line/faults.h"

#include <cmath>
#include <limits>

namespace board {
namespace {

// splitmix64: small, fast and the same on every platform, unlike the
// standard library's distributions.
constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMixA = 0xBF58476D1CE4E5B9ULL;
constexpr std::uint64_t kMixB = 0x94D049BB133111EBULL;
constexpr int kShiftA = 30;
constexpr int kShiftB = 27;
constexpr int kShiftC = 31;
// The top 53 bits make a double in [0, 1).
constexpr int kMantissaShift = 11;
constexpr double kMantissaScale = 1.0 / 9007199254740992.0;  // 2^-53
// Seeds of the two directions differ in a way no small seed repeats.
constexpr std::uint64_t kToBoardSalt = 0x746F626F617264ULL;    // "toboard"
constexpr std::uint64_t kFromBoardSalt = 0x66726F6D6272ULL;    // "frombr"
constexpr int kBitsPerByte = 8;
constexpr double kMicrosPerSecond = 1e6;
// Marks a fault that is switched off; Apply() does not count it down.
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

}  // namespace

LineFaults::LineFaults(const LineFaultSettings& settings)
    : dead_(settings.dead),
      toBoard_(settings, settings.seed ^ kToBoardSalt),
      fromBoard_(settings, settings.seed ^ kFromBoardSalt) {}

bool LineFaults::Dead(std::uint64_t boardMicros) const {
  const double seconds = static_cast<double>(boardMicros) / kMicrosPerSecond;
  for (const DeadSpan& span : dead_) {
    // Half-open: a span at 2 s for 3 s is dead at 2.0 and live again at 5.0.
    if (seconds >= span.atSeconds && seconds < span.atSeconds + span.forSeconds) return true;
  }
  return false;
}

std::size_t LineFaults::Apply(Direction direction, std::uint8_t* bytes, std::size_t count) {
  return (direction == Direction::kToBoard ? toBoard_ : fromBoard_).Apply(bytes, count);
}

LineFaults::Stream::Stream(const LineFaultSettings& settings, std::uint64_t seed)
    : state_(seed), errorRate_(settings.errorRate), lossRate_(settings.lossRate) {
  untilError_ = Gap(errorRate_);
  untilLoss_ = Gap(lossRate_);
}

std::uint64_t LineFaults::Stream::Next() {
  std::uint64_t z = (state_ += kGoldenGamma);
  z = (z ^ (z >> kShiftA)) * kMixA;
  z = (z ^ (z >> kShiftB)) * kMixB;
  return z ^ (z >> kShiftC);
}

double LineFaults::Stream::Uniform() {
  // Adding 1 moves the range from [0, 1) to (0, 1], since Gap() takes the logarithm and zero would
  // make it infinite.
  return static_cast<double>((Next() >> kMantissaShift) + 1) * kMantissaScale;
}

// Bytes that pass before the next fault: geometric, so a rate costs nothing
// per byte between faults.
std::uint64_t LineFaults::Stream::Gap(double rate) {
  if (!(rate > 0)) return kNever;
  if (rate >= 1) return 0;
  // With rate 0.01 and a draw of 0.5, -0.6931 / -0.01005 is about 68.97, so 68 bytes pass unharmed
  // and the next is hit.
  const double gap = std::floor(std::log(Uniform()) / std::log1p(-rate));
  return gap >= static_cast<double>(kNever) ? kNever : static_cast<std::uint64_t>(gap);
}

std::size_t LineFaults::Stream::Apply(std::uint8_t* bytes, std::size_t count) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t byte = bytes[i];
    bool lost = false;
    // Both countdowns see every incoming byte, even one that is then lost, so errors and losses
    // fall independently and may hit the same byte.
    if (untilError_ == 0) {
      byte ^= static_cast<std::uint8_t>(1U << (Next() % kBitsPerByte));
      untilError_ = Gap(errorRate_);
    } else if (untilError_ != kNever) {
      --untilError_;
    }
    if (untilLoss_ == 0) {
      lost = true;
      untilLoss_ = Gap(lossRate_);
    } else if (untilLoss_ != kNever) {
      --untilLoss_;
    }
    // Survivors close up in place; kept never passes i, so no unread byte is overwritten.
    if (!lost) bytes[kept++] = byte;
  }
  return kept;
}

}  // namespace board
