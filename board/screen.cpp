/*
 * Sends each text, under one lock, first to the capture buffer when capturing is on and then to
 * the sink, or to standard output when none is set.
 */
#include "board/screen.h"

#include <unistd.h>

namespace board {

namespace {

void WriteStandardOutput(std::string_view text) {
  // Unbuffered, so nothing on the screen is lost when a power-on ends with _exit.
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written <= 0) return;
    // A write may take only part of the text; the loop sends the rest.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void Screen::Write(std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  if (capturing_) captured_.append(text);
  if (sink_) {
    // Runs with lock_ held, so a sink must not call back into this Screen.
    sink_(text);
  } else {
    WriteStandardOutput(text);
  }
}

void Screen::SetSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> hold(lock_);
  sink_ = std::move(sink);
}

void Screen::StartCapture() {
  std::lock_guard<std::mutex> hold(lock_);
  capturing_ = true;
  captured_.clear();
}

std::string Screen::Captured() const {
  std::lock_guard<std::mutex> hold(lock_);
  return captured_;
}

}  // namespace board
