// The board's keyboard as a queue of key codes: a program or a test pushes
// keys, the console takes them. Close() marks the end of input.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>

namespace board {

class Keyboard {
 public:
  Keyboard() = default;
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  void Push(std::string_view keys);
  // Ends input: Take() returns -1 once the queue is empty.
  void Close();

  [[nodiscard]] bool TryTake(std::uint8_t& key);
  [[nodiscard]] bool Available() const;
  [[nodiscard]] bool Closed() const;
  // Waits for a key; -1 when input has ended.
  [[nodiscard]] int Take();

  // Told after keys arrive and when input ends, on the thread that pushed or
  // closed, without the queue's lock held: a device that interrupts its
  // processor for keys learns of them here, and may look at the queue. One
  // listener; an empty function removes it, and returns only once a call in
  // progress has ended, so its owner may then go.
  void SetListener(std::function<void()> listener);

 private:
  void Notify();

  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::deque<std::uint8_t> keys_;
  bool closed_ = false;
  std::mutex listenerLock_;  // held across a call, so that removal waits for it
  std::function<void()> listener_;
};

}  // namespace board
