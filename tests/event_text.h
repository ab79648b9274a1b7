// The board's event log as tests compare it: every line carries the board
// time of its event, which only a closed run on the board's processor
// repeats exactly. Cases that check what happened, not when, drop it.
#pragma once

#include <string>
#include <string_view>

namespace eventtext {

inline constexpr std::string_view kBoardTimeField = ",\"boardMs\":";

// text with every `,"boardMs":<digits>` removed.
[[nodiscard]] inline std::string Undated(std::string text) {
  for (std::size_t at = text.find(kBoardTimeField); at != std::string::npos; at = text.find(kBoardTimeField, at)) {
    std::size_t end = at + kBoardTimeField.size();
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    text.erase(at, end - at);
  }
  return text;
}

}  // namespace eventtext
