#include "board/processor.h"

#include "board/event_loop.h"
#include "board/pic.h"

namespace board {
namespace {

// Interrupts being delivered on this thread: a request raised by its
// handler is taken when the handler returns, not by waking another thread.
thread_local int deliveringHere = 0;

}  // namespace

Processor::Processor(PicPair* pic) : pic_(pic) {
  if (pic_ != nullptr) delivery_ = std::thread([this] { DeliveryLoop(); });
}

Processor::~Processor() { Stop(); }

void Processor::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  deliveryAsked_.notify_all();
  flagFree_.notify_all();
  if (delivery_.joinable() && delivery_.get_id() != std::this_thread::get_id()) delivery_.join();
}

bool Processor::DisableInterrupts() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(lock_);
  if (holder_ == self) return false;
  ++flagWaiters_;
  flagFree_.wait(hold, [this] { return holder_ == std::thread::id{}; });
  --flagWaiters_;
  holder_ = self;
  return true;
}

void Processor::EnableInterrupts() { ReleaseIfHeld(); }

void Processor::ReleaseIfHeld() {
  std::unique_lock<std::mutex> hold(lock_);
  if (holder_ != std::this_thread::get_id()) return;
  holder_ = std::thread::id{};
  // A request that waited for the flag is taken here, as after sti.
  DeliverWhilePossible(hold);
}

bool Processor::HeldByCaller() const {
  std::lock_guard<std::mutex> hold(lock_);
  return holder_ == std::this_thread::get_id();
}

void Processor::LoadInterruptTable(std::uint32_t base, std::uint16_t limit) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    tableBase_ = base;
    tableLimit_ = limit;
  }
  Wake();
}

bool Processor::DescriptorTableEmpty() const {
  std::lock_guard<std::mutex> hold(lock_);
  return TableEmptyLocked();
}

bool Processor::TableEmptyLocked() const {
  // A gate is 8 bytes: a limit below 7 holds no complete gate, so no vector can be delivered.
  return tableLimit_ < 7;
}

std::uint32_t Processor::TableBase() const {
  std::lock_guard<std::mutex> hold(lock_);
  return tableBase_;
}

std::uint16_t Processor::TableLimit() const {
  std::lock_guard<std::mutex> hold(lock_);
  return tableLimit_;
}

void Processor::SetDispatcher(std::function<void(int vector)> dispatcher) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    dispatcher_ = std::move(dispatcher);
  }
  Wake();
}

bool Processor::HasDispatcher() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<bool>(dispatcher_);
}

void Processor::Wake() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Nothing deliverable (no request, or the flag held: its holder takes
    // it on release), or a boundary of this thread comes before long.
    if (!CanDeliver() || deliveringHere > 0 || EventLoop::InRound()) return;
    asked_ = true;
  }
  deliveryAsked_.notify_one();
}

void Processor::DeliverPending() {
  std::unique_lock<std::mutex> hold(lock_);
  DeliverWhilePossible(hold);
}

std::uint64_t Processor::Delivered() const {
  std::lock_guard<std::mutex> hold(lock_);
  return delivered_;
}

bool Processor::CanDeliver() const {
  // With an empty table the request stays pending: the next fault resets the board anyway.
  return !stopping_ && pic_ != nullptr && holder_ == std::thread::id{} && dispatcher_ && !TableEmptyLocked() &&
         pic_->HasRequest();
}

void Processor::DeliverWhilePossible(std::unique_lock<std::mutex>& hold) {
  const std::thread::id self = std::this_thread::get_id();
  while (CanDeliver()) {
    const int vector = pic_->Acknowledge();
    if (vector < 0) continue;
    holder_ = self;  // the handler runs with the flag clear, as after an interrupt gate
    ++delivered_;
    const std::function<void(int)> dispatcher = dispatcher_;
    hold.unlock();
    ++deliveringHere;
    dispatcher(vector);
    --deliveringHere;
    hold.lock();
    if (holder_ == self) holder_ = std::thread::id{};  // iret restores the flag
  }
  if (holder_ == std::thread::id{} && flagWaiters_ > 0) flagFree_.notify_one();
}

void Processor::DeliveryLoop() {
  std::unique_lock<std::mutex> hold(lock_);
  while (true) {
    deliveryAsked_.wait(hold, [this] { return stopping_ || asked_; });
    if (stopping_) return;
    asked_ = false;
    DeliverWhilePossible(hold);
  }
}

}  // namespace board
