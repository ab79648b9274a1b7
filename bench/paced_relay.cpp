#include "bench/paced_relay.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "board/uart16550_regs.h"

namespace bench {
namespace {

// Bytes taken from the writer ahead of the line, as the board's byte pump takes them.
constexpr std::size_t kAhead = 256;
// Start bit, eight data bits and one stop bit, in half bits.
constexpr std::uint64_t k8N1HalfBits = 20;
constexpr std::uint64_t kNanosPerMicro = 1000;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

std::uint64_t Character115200Nanos() {
  return board::LinePacer::CharacterNanos(k8N1HalfBits, board::uart::kClocksPerBit, board::uart::kInputClockHz);
}

PacedRelay::PacedRelay(int from, int to, const board::Clock& clock, std::uint64_t characterNanos)
    : from_(from), to_(to), clock_(clock), characterNanos_(characterNanos) {}

std::uint64_t PacedRelay::NowNanos() const { return clock_.NowMicros() * kNanosPerMicro; }

void PacedRelay::Run() {
    bool ended = false;
  while (!(ended && pending_.empty())) {
    if (!WriteDue()) break;
    WaitForInputOrDue(ended);
  }
  ::close(to_);
}

bool PacedRelay::WriteDue() {
  std::array<std::uint8_t, kAhead> out{};
  std::size_t count = 0;
  const std::uint64_t now = NowNanos();
  while (!pending_.empty() && pending_.front().endNanos <= now && count < out.size()) {
    out[count++] = pending_.front().value;
    pending_.pop_front();
  }
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(to_, out.data() + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  bytes_ += count;
  return true;
}

void PacedRelay::WaitForInputOrDue(bool& ended) {
  pollfd input{from_, POLLIN, 0};
  if (ended || pending_.size() >= kAhead) {
    // Only the line holds things up: sleep until the next byte is through.
    const std::uint64_t now = NowNanos();
    if (pending_.front().endNanos > now) std::this_thread::sleep_for(clock_.HostSpan((pending_.front().endNanos - now) / kNanosPerMicro + 1));
    return;
  }
  if (::poll(&input, 1, 0) == 0) {
    // Waits to the nanosecond: a turnaround must not wait for a millisecond tick.
    timespec timeout{};
    const timespec* limit = nullptr;
    if (pending_.empty()) {
      pacer_.Idle();  // nothing was waiting: the next byte starts when it comes
    } else {
      const std::uint64_t now = NowNanos();
      const std::uint64_t left = pending_.front().endNanos > now ? pending_.front().endNanos - now : 0;
      const auto span = clock_.HostSpan(left / kNanosPerMicro + 1);
      timeout.tv_sec = static_cast<time_t>(span.count() / kNanosPerSecond);
      timeout.tv_nsec = static_cast<long>(span.count() % kNanosPerSecond);
      limit = &timeout;
    }
    if (::ppoll(&input, 1, limit, nullptr) <= 0) return;
  }
  std::array<std::uint8_t, kAhead> in{};
  const ssize_t n = ::read(from_, in.data(), kAhead - pending_.size());
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
    ended = true;
    return;
  }
  const std::uint64_t now = NowNanos();
  for (ssize_t i = 0; i < n; ++i) pending_.push_back({in[static_cast<std::size_t>(i)], pacer_.Offer(now, characterNanos_)});
}

}  // namespace bench
