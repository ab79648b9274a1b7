// time(), which the loader reads only to seed its random numbers. The board
// has no clock of the day that a test could hold still, and a run with no
// host attached must be the same every time: the loader image's day starts
// at a fixed moment at power-on and runs with the kernel's tick.
#include <cstdint>

#include "platform/kernel.h"

namespace {

constexpr std::int32_t kPowerOnSeconds = 1'700'000'000;  // a fixed moment, in seconds since 1970
constexpr DWORD kMillisPerSecond = 1000;

}  // namespace

// The loader is compiled against the Windows C headers, which import time()
// as _time32 through a pointer (as the kernel's services are imported).
extern "C" std::int32_t LoaderImageTime32(std::int32_t* result);
extern "C" std::int32_t LoaderImageTime32(std::int32_t* result) {
  const std::int32_t now = kPowerOnSeconds + static_cast<std::int32_t>(GetTickCount() / kMillisPerSecond);
  if (result != nullptr) *result = now;
  return now;
}
extern "C" const void* const loader_image_time32 __asm__("__imp___time32");
const void* const loader_image_time32 = reinterpret_cast<const void*>(&LoaderImageTime32);
