// Reading back the board's event log (--events): one flat JSON object per
// line, as board/event_log.h writes them. Only what that writer produces is
// understood: string, number and truth values, no nesting.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board_program {

struct EventLine {
  std::string type;                           // "event"
  std::map<std::string, std::string> fields;  // strings unescaped; numbers and truths as written

  [[nodiscard]] std::optional<std::string> Field(const std::string& name) const;
};

// Lines that are not such an object are left out.
[[nodiscard]] std::vector<EventLine> ReadEventLines(const std::string& path);
[[nodiscard]] std::optional<EventLine> ParseEventLine(std::string_view line);

// text as a JSON string, quotes included.
[[nodiscard]] std::string JsonString(std::string_view text);

}  // namespace board_program
