#include "board_program/event_lines.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace board_program {
namespace {

constexpr int kHexBase = 16;
constexpr int kUnicodeEscapeDigits = 4;
constexpr unsigned char kFirstPrintable = 0x20;

// A JSON string at text[at] (the opening quote); at moves past the closing one.
std::optional<std::string> ReadString(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  std::string out;
  for (++at; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '"') {
      ++at;
      return out;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++at >= text.size()) return std::nullopt;
    const char escaped = text[at];
    if (escaped == 'u') {
      if (at + kUnicodeEscapeDigits >= text.size()) return std::nullopt;
      const std::string digits(text.substr(at + 1, kUnicodeEscapeDigits));
      char* end = nullptr;
      const unsigned long code = std::strtoul(digits.c_str(), &end, kHexBase);
      if (end != digits.c_str() + kUnicodeEscapeDigits) return std::nullopt;
      // The writer escapes control characters only: one byte each.
      out.push_back(static_cast<char>(code));
      at += kUnicodeEscapeDigits;
    } else {
      out.push_back(escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> EventLine::Field(const std::string& name) const {
  const auto found = fields.find(name);
  if (found == fields.end()) return std::nullopt;
  return found->second;
}

std::optional<EventLine> ParseEventLine(std::string_view line) {
  std::size_t at = 0;
  if (line.empty() || line[at++] != '{') return std::nullopt;
  EventLine event;
  while (at < line.size() && line[at] != '}') {
    if (line[at] == ',') ++at;
    const std::optional<std::string> name = ReadString(line, at);
    if (!name || at >= line.size() || line[at++] != ':') return std::nullopt;
    std::string value;
    if (at < line.size() && line[at] == '"') {
      const std::optional<std::string> text = ReadString(line, at);
      if (!text) return std::nullopt;
      value = *text;
    } else {
      const std::size_t end = line.find_first_of(",}", at);
      if (end == std::string_view::npos) return std::nullopt;
      value = std::string(line.substr(at, end - at));
      at = end;
    }
    if (*name == "event") {
      event.type = value;
    } else {
      event.fields[*name] = value;
    }
  }
  if (event.type.empty()) return std::nullopt;
  return event;
}

std::vector<EventLine> ReadEventLines(const std::string& path) {
  std::vector<EventLine> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (std::optional<EventLine> event = ParseEventLine(line)) events.push_back(std::move(*event));
  }
  return events;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < kFirstPrintable) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace board_program
