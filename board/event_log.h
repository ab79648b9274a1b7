// Board events for tests and tools: one JSON object per line,
// {"event":type,"powerOn":n,"boardMs":t, fields...}, appended to the
// configured file; t is board time since that power-on, so two runs that the
// processor's work alone times can be compared line by line.
// The file is opened with O_APPEND so the power-ons of one run, each its own
// process, share it. Without a configured file, events go nowhere.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace board {

// A field value: a number, a text or a truth value.
class EventValue {
 public:
  EventValue(std::int64_t number) : kind_(Kind::kNumber), number_(number) {}
  EventValue(int number) : EventValue(std::int64_t{number}) {}
  EventValue(unsigned number) : EventValue(std::int64_t{number}) {}
  EventValue(std::uint64_t number) : EventValue(static_cast<std::int64_t>(number)) {}
  EventValue(bool truth) : kind_(Kind::kBool), number_(truth) {}
  EventValue(std::string_view text) : kind_(Kind::kText), text_(text) {}
  EventValue(const char* text) : EventValue(std::string_view(text)) {}
  EventValue(const std::string& text) : EventValue(std::string_view(text)) {}

  // Appends the JSON form to out, which has room for capacity bytes; returns
  // the new length (bounded, no allocation: usable on the way out of a fault).
  std::size_t Append(char* out, std::size_t length, std::size_t capacity) const;

 private:
  enum class Kind { kNumber, kBool, kText };
  Kind kind_;
  std::int64_t number_ = 0;
  std::string_view text_;
};

using EventField = std::pair<std::string_view, EventValue>;

void EmitEvent(std::string_view type, std::initializer_list<EventField> fields);

class Clock;

// The board opens the log at power-on and closes it at teardown. Events are
// at board time 0 until a clock dates them (DateEvents); the clock must
// outlive the log.
void OpenEventLog(const std::string& path, int powerOnIndex);
void DateEvents(const Clock& clock);
void CloseEventLog();

}  // namespace board
