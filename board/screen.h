// The board's screen as a text stream. By default it goes to the host's
// standard output; a program can redirect it, and a test can capture it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace board {

class Screen {
 public:
  Screen() = default;
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void Write(std::string_view text);
  // Replaces the standard-output sink; an empty function restores it.
  void SetSink(std::function<void(std::string_view)> sink);
  // Capture keeps a copy of everything written from now on (cleared on start).
  void StartCapture();
  [[nodiscard]] std::string Captured() const;

 private:
  mutable std::mutex lock_;
  std::function<void(std::string_view)> sink_;
  bool capturing_ = false;
  std::string captured_;
};

}  // namespace board
