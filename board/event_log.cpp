/*
 * Formats each event as one line of JSON in a stack buffer and appends it to a descriptor held in
 * process-wide atomics, so EmitEvent takes no lock. OpenEventLog sets the power-on number and the
 * descriptor, and DateEvents supplies the clock. Opening closes the previous log first, and
 * closing forgets the clock, so DateEvents has to come after OpenEventLog to take effect.
 */
#include "board/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "board/clock.h"

namespace board {

namespace {

std::atomic<int> logFd{-1};
std::atomic<int> logPowerOn{0};
std::atomic<const Clock*> logClock{nullptr};

// A line longer than this is cut; events are short.
constexpr std::size_t kLineCapacity = 4096;

// Stops at capacity - 1 and returns the length reached, so callers can chain appends without
// checking: with 4096 bytes the length stays at 4095 and later appends add nothing.
std::size_t AppendRaw(char* out, std::size_t length, std::size_t capacity, std::string_view text) {
  for (const char c : text) {
    if (length + 1 >= capacity) break;
    out[length++] = c;
  }
  return length;
}

std::size_t AppendString(char* out, std::size_t length, std::size_t capacity, std::string_view text) {
  length = AppendRaw(out, length, capacity, "\"");
  for (const char c : text) {
    char escaped[8];
    if (c == '"' || c == '\\') {
      const char pair[3] = {'\\', c, '\0'};
      length = AppendRaw(out, length, capacity, pair);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      length = AppendRaw(out, length, capacity, escaped);
    } else {
      length = AppendRaw(out, length, capacity, std::string_view(&c, 1));
    }
  }
  return AppendRaw(out, length, capacity, "\"");
}

}  // namespace

std::size_t EventValue::Append(char* out, std::size_t length, std::size_t capacity) const {
  switch (kind_) {
    case Kind::kNumber: {
      // The longest 64-bit value takes 20 characters with its sign, plus the terminator.
      char digits[24];
      std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number_));
      return AppendRaw(out, length, capacity, digits);
    }
    case Kind::kBool:
      return AppendRaw(out, length, capacity, number_ ? "true" : "false");
    case Kind::kText:
      return AppendString(out, length, capacity, text_);
  }
  return length;
}

void OpenEventLog(const std::string& path, int powerOnIndex) {
  CloseEventLog();
  // Stored before the descriptor, so an emitter that sees the new descriptor also sees its
  // power-on number.
  logPowerOn = powerOnIndex;
  if (path.empty()) return;
  logFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void DateEvents(const Clock& clock) { logClock = &clock; }

void CloseEventLog() {
  // The exchange hands the descriptor to one caller, so two concurrent closes cannot both close
  // it.
  const int fd = logFd.exchange(-1);
  if (fd >= 0) ::close(fd);
  logClock = nullptr;
}

void EmitEvent(std::string_view type, std::initializer_list<EventField> fields) {
  const int fd = logFd.load();
  if (fd < 0) return;
  char line[kLineCapacity];
  std::size_t length = AppendRaw(line, 0, sizeof line, "{\"event\":");
  length = AppendString(line, length, sizeof line, type);
  length = AppendRaw(line, length, sizeof line, ",\"powerOn\":");
  length = EventValue(logPowerOn.load()).Append(line, length, sizeof line);
  // Loaded once, so the null test and the call use the same pointer.
  const Clock* clock = logClock.load();
  length = AppendRaw(line, length, sizeof line, ",\"boardMs\":");
  length = EventValue(clock != nullptr ? clock->SincePowerOnMs() : std::uint64_t{0}).Append(line, length, sizeof line);
  for (const EventField& field : fields) {
    length = AppendRaw(line, length, sizeof line, ",");
    length = AppendString(line, length, sizeof line, field.first);
    length = AppendRaw(line, length, sizeof line, ":");
    length = field.second.Append(line, length, sizeof line);
  }
  length = AppendRaw(line, length, sizeof line, "}");
  line[length++] = '\n';  // AppendRaw always leaves one byte free
  // One write per line: with O_APPEND, lines of concurrent writers never interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, line, length);
}

}  // namespace board
