// The 8259 pair as this kernel programs it. The processor's exceptions own
// vectors 0..31, so the lines are moved to 0x20..0x2F; the kernel's
// interface still knows them by the vectors the loader was written for
// (line 0..7 as 8..15, line 8..15 as 0x70..0x77, the PC's power-on layout),
// and the trap path translates.
#pragma once

#include <cstdint>

namespace kernel {

inline constexpr int kPicLines = 16;
inline constexpr std::uint32_t kFirstLineVector = 0x20;  // processor vector of line 0
inline constexpr int kTimerLine = 0;

// Programs both controllers; every line masked but the timer and the cascade.
void InitPics();
// The line behind a processor vector, or -1.
[[nodiscard]] int LineOfVector(std::uint32_t processorVector);
// The vector the kernel's interface gives line.
[[nodiscard]] int InterfaceVectorOfLine(int line);
// A line nobody handles: the interrupt is ended so the line, and every line
// of lower priority, keeps working.
void EndOfInterrupt(int line);

}  // namespace kernel
