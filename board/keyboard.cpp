/*
 * Pushed keys are queued under lock_, then waiting takers are woken, and the listener is called
 * under its own lock. Keys queued before Close() can still be taken; only a closed and empty queue
 * counts as ended.
 */
#include "board/keyboard.h"

#include <utility>

namespace board {

void Keyboard::Push(std::string_view keys) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Unsigned storage lets Take() return byte 0xFF as 255, distinct from its -1.
    for (const char key : keys) keys_.push_back(static_cast<std::uint8_t>(key));
  }
  arrived_.notify_all();
  Notify();
}

void Keyboard::Close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closed_ = true;
  }
  arrived_.notify_all();
  Notify();
}

bool Keyboard::TryTake(std::uint8_t& key) {
  std::lock_guard<std::mutex> hold(lock_);
  if (keys_.empty()) return false;
  key = keys_.front();
  keys_.pop_front();
  return true;
}

bool Keyboard::Available() const {
  std::lock_guard<std::mutex> hold(lock_);
  return !keys_.empty();
}

bool Keyboard::Closed() const {
  std::lock_guard<std::mutex> hold(lock_);
  return closed_ && keys_.empty();
}

int Keyboard::Take() {
  std::unique_lock<std::mutex> hold(lock_);
  arrived_.wait(hold, [this] { return !keys_.empty() || closed_; });
  if (keys_.empty()) return -1;
  const int key = keys_.front();
  keys_.pop_front();
  return key;
}

void Keyboard::SetListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> hold(listenerLock_);
  listener_ = std::move(listener);
}

void Keyboard::Notify() {
  // A listener must not call Push(), Close() or SetListener(): each would lock this mutex again on
  // the same thread.
  std::lock_guard<std::mutex> hold(listenerLock_);
  if (listener_) listener_();
}

}  // namespace board
