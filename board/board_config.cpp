#include "board/board_config.h"

#include <cmath>
#include <cstdlib>

namespace board {

double DefaultTimeScale() {
  const char* text = std::getenv("MR417_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double scale = std::strtod(text, &end);
  // A malformed value falls back to real time rather than freezing or racing the board.
  if (*end != '\0' || !std::isfinite(scale) || scale <= 0.0) return 1.0;
  return scale;
}

}  // namespace board
