#include "host/served_folder.h"

namespace host {

ServedFolder::ServedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::vector<std::uint8_t>> ServedFolder::ReadFile(std::string_view, std::string* why) const {
  if (why != nullptr) *why = "not served yet";
  return std::nullopt;
}

std::optional<std::string> ServedFolder::InfoText(std::string_view, std::string* why) const {
  if (why != nullptr) *why = "not served yet";
  return std::nullopt;
}

}  // namespace host
