// Uses up the kernel's handle table for as long as it lives, so that the next
// thread or mutex cannot be created: the only way the kernel refuses them.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/kernel.h"

class HandleTableExhausted {
 public:
  HandleTableExhausted() {
    for (;;) {
      const HANDLE event = CreateEventA(nullptr, 1, 0, nullptr);
      if (event == 0) {
        break;
      }
      events_.push_back(event);
    }
  }
  ~HandleTableExhausted() { Release(); }
  HandleTableExhausted(const HandleTableExhausted&) = delete;
  HandleTableExhausted& operator=(const HandleTableExhausted&) = delete;

  void Release() {
    for (HANDLE event : events_) {
      CloseHandle(event);
    }
    events_.clear();
  }
  // Frees `count` handles, so that exactly that many creations succeed next.
  void ReleaseSome(std::size_t count) {
    for (; count > 0 && !events_.empty(); --count) {
      CloseHandle(events_.back());
      events_.pop_back();
    }
  }
  // The handles it holds: how many the kernel had left.
  [[nodiscard]] std::size_t Held() const { return events_.size(); }

 private:
  std::vector<HANDLE> events_;
};
