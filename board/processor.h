// The board's processor as the loader's threads share it: ONE interrupt flag
// (held by at most one thread at a time; another thread that clears it waits),
// the interrupt-descriptor-table register, and interrupt delivery: while the
// flag is set and the interrupt controller asserts a request, some thread
// takes the flag, acknowledges the request and calls the dispatcher with the
// vector, one interrupt at a time.
//
// Which thread, as a processor takes an interrupt at its next instruction
// boundary: the thread that made the request deliverable, wherever that is
// safe, so that no hand-off to another thread is needed:
//   request raised in a round of the board's loop   the loop, at its boundary
//   flag released while a request waits             the releasing thread
//   handler returns while another request waits     the same thread, again
//   anything else (a test driving a line by hand)   the delivery thread
// A device raises its line under its own lock, so Wake() never delivers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace board {

class PicPair;

class Processor {
 public:
  // The table the kernel loaded at power-on: 256 gates of 8 bytes.
  static constexpr std::uint16_t kPowerOnTableLimit = 256 * 8 - 1;

  // pic null: a processor without interrupt controller (flag and table only).
  explicit Processor(PicPair* pic = nullptr);
  ~Processor();
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  // --- Interrupt flag --- (recursive for the holder: clearing again is a no-op)
  // Clears the flag for the calling thread, waiting while another thread holds
  // it clear. Returns whether the flag was set as the caller saw it before.
  bool DisableInterrupts();
  // Sets the flag if the calling thread holds it clear; otherwise nothing changes.
  void EnableInterrupts();
  // Whether the calling thread holds the flag clear (inside a handler too).
  [[nodiscard]] bool HeldByCaller() const;
  // Gives the flag up if the calling thread holds it (a thread that ends).
  void ReleaseIfHeld();

  // --- Interrupt-descriptor-table register ---
  void LoadInterruptTable(std::uint32_t base, std::uint16_t limit);
  [[nodiscard]] bool DescriptorTableEmpty() const;
  [[nodiscard]] std::uint32_t TableBase() const;
  [[nodiscard]] std::uint16_t TableLimit() const;

  // --- Delivery ---
  // Runs on the delivering thread, which holds the flag while it runs.
  void SetDispatcher(std::function<void(int vector)> dispatcher);
  [[nodiscard]] bool HasDispatcher() const;
  // The controller's output may have changed (its listener calls this, with
  // a device's lock held): wakes the delivery thread only when a request is
  // deliverable and no boundary on this thread will take it.
  void Wake();
  // An instruction boundary of the calling thread, which holds no device
  // lock: delivers every deliverable request here.
  void DeliverPending();
  // Ends delivery (waits for a running handler); the board calls it first on teardown.
  void Stop();
  // Number of interrupts delivered so far (for tests).
  [[nodiscard]] std::uint64_t Delivered() const;

 private:
  void DeliveryLoop();
  // With lock_ held: delivers on the calling thread while a request is
  // deliverable, then hands the flag to a waiting thread if one waits.
  void DeliverWhilePossible(std::unique_lock<std::mutex>& hold);
  [[nodiscard]] bool CanDeliver() const;        // with lock_ held
  [[nodiscard]] bool TableEmptyLocked() const;  // with lock_ held

  PicPair* pic_;
  mutable std::mutex lock_;
  std::condition_variable flagFree_;       // for threads waiting to clear the flag
  std::condition_variable deliveryAsked_;  // for the delivery thread
  int flagWaiters_ = 0;
  bool asked_ = false;
  std::thread::id holder_{};  // the thread holding the flag clear; default id = nobody
  std::uint32_t tableBase_ = 0;
  std::uint16_t tableLimit_ = kPowerOnTableLimit;
  std::function<void(int)> dispatcher_;
  std::uint64_t delivered_ = 0;
  bool stopping_ = false;
  std::thread delivery_;  // last: started after every other member is ready
};

}  // namespace board
