#include "board_program/replug.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "board/power.h"

namespace board_program {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait between power-ons looks whether the board was switched
// off: short next to a person, long enough to cost nothing.
constexpr int kStopRecheckMs = 20;
constexpr const char* kLabels[] = {"com1", "com2"};

// Waits boardSeconds of board time; false when a stop signal came first.
bool WaitBoardSeconds(double boardSeconds, double timeScale) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(boardSeconds / timeScale));
  for (;;) {
    if (board::PowerCyclesStopped()) return false;
    const auto now = Clock::now();
    if (now >= until) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left, kStopRecheckMs)));
  }
}

}  // namespace

bool AnyLineUnplugs(const SerialEndpoints& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const auto& line) { return line && line->Setting().unplug.has_value(); });
}

bool ReplugBetweenPowerOns(const SerialEndpoints& lines, double timeScale) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i] || !lines[i]->Setting().unplug) continue;
    const board::UnplugSpan span = *lines[i]->Setting().unplug;
    if (!WaitBoardSeconds(span.atSeconds, timeScale)) return false;
    // The power-on that held a copy of the master has ended: this close is the last.
    lines[i]->Unplug();
    std::fprintf(stderr, "%s: unplugged for %g s of board time\n", kLabels[i], span.forSeconds);
    if (!WaitBoardSeconds(span.forSeconds, timeScale)) return false;
    std::string error;
    if (!lines[i]->Replug(kLabels[i], [] { return board::PowerCyclesStopped(); }, error)) {
      if (!error.empty()) std::fprintf(stderr, "mr417-board: %s: %s\n", kLabels[i], error.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace board_program
