#include "host/transfer_progress.h"

#include <cmath>
#include <cstdio>

namespace host {
namespace {

constexpr double kBytesPerKilobyte = 1024;
constexpr int kPercent = 100;
constexpr int kSecondsPerMinute = 60;
// Below this much elapsed time a rate says nothing yet.
constexpr double kShortestMeasurable = 0.05;

// KB/s with one decimal, or "--" while no rate can be known yet.
std::string Rate(const TransferFigures& f) {
  if (f.seconds < kShortestMeasurable) return "-- KB/s";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB/s", static_cast<double>(f.done) / kBytesPerKilobyte / f.seconds);
  return text;
}

}  // namespace

std::string ProgressLine(const TransferFigures& f) {
  // An empty file is complete from the start.
  const std::uint64_t percent = f.total == 0 ? kPercent : f.done * kPercent / f.total;
  char head[96];
  std::snprintf(head, sizeof head, "  %llu/%llu bytes  %llu%%  ", static_cast<unsigned long long>(f.done),
                static_cast<unsigned long long>(f.total), static_cast<unsigned long long>(percent));
  std::string line = head + Rate(f);
  if (f.done > 0 && f.done < f.total && f.seconds >= kShortestMeasurable) {
    const double left = static_cast<double>(f.total - f.done) * f.seconds / static_cast<double>(f.done);
    const auto whole = static_cast<unsigned long long>(std::ceil(left));
    char tail[48];
    std::snprintf(tail, sizeof tail, "  %llu:%02llu left", whole / kSecondsPerMinute, whole % kSecondsPerMinute);
    line += tail;
  }
  return line;
}

std::string SummaryLine(const std::string& name, const TransferFigures& f) {
  char figures[96];
  std::snprintf(figures, sizeof figures, ": %llu bytes in %.1f s, ", static_cast<unsigned long long>(f.done),
                f.seconds);
  return "sent " + name + figures + Rate(f);
}

}  // namespace host
