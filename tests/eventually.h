// Waiting in a test for what another thread makes true. The limit is host
// time and generous: only a broken model or kernel ever reaches it, so a
// busy machine slows a passing test down but never fails it.
#pragma once

#include <chrono>
#include <thread>

namespace testwait {

inline constexpr std::chrono::seconds kPatience{30};
inline constexpr std::chrono::milliseconds kLookAgain{1};

template <class Condition>
[[nodiscard]] bool Eventually(Condition condition, std::chrono::steady_clock::duration limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kLookAgain);
  }
  return true;
}

}  // namespace testwait
