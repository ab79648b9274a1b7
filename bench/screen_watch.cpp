/*
 * A thread started by the constructor moves the pipe's bytes into seen_ and stamps the moments in
 * first_; FirstSeen, WaitFor and Tail read these under lock_, and WaitFor sleeps on changed_ until
 * a read brings its text. After construction first_ gains no keys, so only texts given then can be
 * asked for. The thread ends at end of file or a failed read, and the destructor waits for that.
 */
#include "bench/screen_watch.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace bench {
namespace {

constexpr std::size_t kReadChunk = 4096;
// The screen's end that is kept: watched texts are a line or two, and a
// failure's message shows the last few lines.
constexpr std::size_t kKept = 8192;
constexpr std::size_t kTailLines = 4;

}  // namespace

ScreenWatch::ScreenWatch(int fd, std::vector<std::string> watched) : fd_(fd) {
  // Filled before the thread starts, so Read never meets a half-built map; a text given twice
  // keeps one entry.
  for (std::string& text : watched) first_.emplace(std::move(text), std::nullopt);
  reader_ = std::thread([this] { Read(); });
}

ScreenWatch::~ScreenWatch() { WaitForEnd(); }

void ScreenWatch::WaitForEnd() {
  if (reader_.joinable()) reader_.join();
}

void ScreenWatch::Read() {
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd_, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Taken before the lock, so that waiting for it does not shift the moment.
    const auto now = Clock::now();
    std::lock_guard guard(lock_);
    seen_.append(chunk.data(), static_cast<std::size_t>(got));
    for (auto& [text, when] : first_) {
      if (!when && seen_.find(text) != std::string::npos) when = now;
    }
    // Only after the search: 8,200 bytes are cut to the last 4,096, so a text split between two
    // reads can still be joined.
    if (seen_.size() > kKept) seen_.erase(0, seen_.size() - kKept / 2);
    changed_.notify_all();
  }
  ::close(fd_);
}

std::optional<ScreenWatch::Clock::time_point> ScreenWatch::FirstSeen(const std::string& text) const {
  std::lock_guard guard(lock_);
  const auto found = first_.find(text);
  return found == first_.end() ? std::nullopt : found->second;
}

bool ScreenWatch::WaitFor(const std::string& text, Clock::duration limit) const {
  std::unique_lock hold(lock_);
  const auto found = first_.find(text);
  if (found == first_.end()) return false;
  return changed_.wait_for(hold, limit, [&] { return found->second.has_value(); });
}

std::string ScreenWatch::Tail() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> lines;
  std::string line;
  for (const char c : seen_) {
    if (c != '\n' && c != '\r') {
      line += c;
    } else if (!line.empty()) {
      lines.push_back(std::move(line));
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  std::string tail;
  for (std::size_t i = lines.size() > kTailLines ? lines.size() - kTailLines : 0; i < lines.size(); ++i) {
    tail += (tail.empty() ? "" : " / ") + lines[i];
  }
  return tail;
}

}  // namespace bench
