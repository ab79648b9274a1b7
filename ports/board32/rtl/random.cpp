// rand and srand: the C standard's own example generator, whose 15-bit
// results match the board's RAND_MAX (0x7FFF). The loader only seeds its
// session numbers with it, so one sequence for all threads is enough.
#include "ports/board32/rtl/c_library.h"

namespace {

constexpr unsigned long kMultiplier = 1103515245UL;
constexpr unsigned long kIncrement = 12345UL;
constexpr unsigned kOutputShift = 16;
constexpr unsigned kOutputMask = 0x7FFF;

constinit unsigned long state = 1;  // the C library starts as if seeded with 1

}  // namespace

extern "C" {

int rand() {
  state = state * kMultiplier + kIncrement;
  return static_cast<int>((state >> kOutputShift) & kOutputMask);
}

void srand(unsigned seed) { state = seed; }

}  // extern "C"
