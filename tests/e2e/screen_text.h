// Checks of what a board showed on its screen, shared by the in-process and
// the end-to-end tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace e2e {

// The first of fragments that does not occur in text after the ones before
// it, or nullopt when all occur in this order.
inline std::optional<std::string> MissingInOrder(const std::string& text, const std::vector<std::string>& fragments) {
  std::size_t from = 0;
  for (const std::string& fragment : fragments) {
    const std::size_t at = text.find(fragment, from);
    if (at == std::string::npos) return fragment;
    from = at + fragment.size();
  }
  return std::nullopt;
}

inline int CountOccurrences(const std::string& text, const std::string& fragment) {
  int count = 0;
  for (std::size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

}  // namespace e2e
