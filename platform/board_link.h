// How the platform layer finds the board it runs on. Kernel services work
// without a board (framework tests build none): they then use a clock and a
// processor of their own.
#pragma once

#include <cstdint>

namespace board {
class Board;
class Clock;
class Processor;
}  // namespace board

namespace platform_internal {

[[nodiscard]] board::Board* CurrentBoard();
// 0 without a board; changes whenever another board is built.
[[nodiscard]] std::uint64_t CurrentBoardSerial();
// The board's clock, else one at the default time scale from tick 0.
[[nodiscard]] const board::Clock& ActiveClock();
// The processor used while no board exists (interrupt flag only).
board::Processor& StandaloneProcessor();
// The board's processor, else the stand-alone one.
[[nodiscard]] board::Processor& ActiveProcessor();

}  // namespace platform_internal
