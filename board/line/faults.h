// Faults of a serial line, as a bad cable or a noisy link shows them: bytes
// with one bit flipped, bytes that never arrive, and spans in which nothing
// passes either way (a pulled cable). Each direction draws from its own
// generator seeded from the line's seed, so a run repeats exactly whatever the
// threads' timing, as long as the same bytes cross.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace board {

// A span of board time, counted from the power-on, in which the line is dead.
struct DeadSpan {
  double atSeconds = 0;
  double forSeconds = 0;
};

struct LineFaultSettings {
  double errorRate = 0;  // chance that a byte arrives with one bit flipped
  double lossRate = 0;   // chance that a byte does not arrive at all
  std::vector<DeadSpan> dead;
  std::uint64_t seed = 0;

  [[nodiscard]] bool Any() const { return errorRate > 0 || lossRate > 0 || !dead.empty(); }
};

class LineFaults {
 public:
  enum class Direction : std::uint8_t { kToBoard, kFromBoard };

  explicit LineFaults(const LineFaultSettings& settings);

  // Whether the line is dead at this board time since the power-on.
  [[nodiscard]] bool Dead(std::uint64_t boardMicros) const;
  // Bytes crossing in one direction, each thread its own direction: flips
  // bits in place and removes lost bytes; the count that arrives.
  std::size_t Apply(Direction direction, std::uint8_t* bytes, std::size_t count);

 private:
  // One direction's draws: the bytes until its next error and next loss.
  class Stream {
   public:
    Stream(const LineFaultSettings& settings, std::uint64_t seed);
    std::size_t Apply(std::uint8_t* bytes, std::size_t count);

   private:
    std::uint64_t Next();
    double Uniform();  // in (0, 1]
    std::uint64_t Gap(double rate);
    std::uint64_t state_;
    double errorRate_;
    double lossRate_;
    std::uint64_t untilError_ = 0;
    std::uint64_t untilLoss_ = 0;
  };

  std::vector<DeadSpan> dead_;
  Stream toBoard_;
  Stream fromBoard_;
};

}  // namespace board
