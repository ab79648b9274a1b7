/*
 * Merges board text, keys and events into one log in the order they came. Board text gathers in a
 * buffer until its line ends; keys and events go out at once, after any partial board line. Until
 * Open succeeds, the logging calls do nothing.
 */
#include "host/session_log.h"

#include <chrono>
#include <cstring>
#include <ctime>

#include "host/packet_trace.h"

namespace host {
namespace {

std::string Escaped(std::string_view text) {
  return EscapeText(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

std::string Timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder is the fraction strftime cannot print: 7480 ms gives 480.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[40];
  const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + length, sizeof stamp - length, ".%03d", static_cast<int>(millis));
  return stamp;
}

}  // namespace

SessionLog::~SessionLog() {
  if (file_ == nullptr) return;
  // Text still without a line feed would otherwise be lost.
  FlushBoardLine();
  std::fclose(file_);
}

bool SessionLog::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "a");
  if (file_ == nullptr) {
    *error = "cannot open log " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void SessionLog::Board(std::string_view text) {
  if (file_ == nullptr) return;
  for (const char c : text) {
    if (c == '\n') {
      // An empty buffer writes nothing, so blank board lines leave no entry.
      FlushBoardLine();
    } else if (c != '\r') {
      boardLine_ += c;
    }
  }
}

void SessionLog::Keys(std::string_view keys) {
  if (file_ == nullptr) return;
  FlushBoardLine();  // a prompt without a line end came before these keys
  WriteLine('>', Escaped(keys));
}

void SessionLog::Event(std::string_view what) {
  if (file_ == nullptr) return;
  FlushBoardLine();
  // Unlike keys and board text, events are not escaped: a line feed in one would split the entry.
  WriteLine('*', what);
}

void SessionLog::FlushBoardLine() {
  if (boardLine_.empty()) return;
  WriteLine('<', Escaped(boardLine_));
  boardLine_.clear();
}

void SessionLog::WriteLine(char marker, std::string_view text) {
  std::fprintf(file_, "%s %c %.*s\n", Timestamp().c_str(), marker, static_cast<int>(text.size()),
               text.data());
  // Hands each line to the system at once, so a crash does not lose it.
  std::fflush(file_);
}

}  // namespace host
