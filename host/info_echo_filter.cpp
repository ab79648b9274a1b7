/*
 * Passes console text on character by character and, once the header has gone by, swallows as many
 * characters as the served text shows, even across calls.
 */
#include "host/info_echo_filter.h"

#include <algorithm>

namespace host {

std::string InfoEchoFilter::Filter(std::string_view text, std::string_view served) {
  std::string passed;
  for (const char c : text) {
    if (skipLeft_ > 0) {
      --skipLeft_;
      continue;
    }
    passed += c;
    recent_ += c;
    if (recent_.size() > kInfoEchoHeader.size()) recent_.erase(0, recent_.size() - kInfoEchoHeader.size());
    if (recent_ == kInfoEchoHeader) {
      // A NUL byte of the text is shown as nothing.
      skipLeft_ = served.size() - static_cast<std::size_t>(std::count(served.begin(), served.end(), '\0'));
      // Starts the search afresh, so another echo needs a whole new header.
      recent_.clear();
    }
  }
  return passed;
}

}  // namespace host
