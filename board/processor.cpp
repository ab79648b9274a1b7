#include "board/processor.h"

#include "board/pic.h"

namespace board {

Processor::Processor(PicPair* pic) : pic_(pic) {
  if (pic_ != nullptr) delivery_ = std::thread([this] { DeliveryLoop(); });
}

Processor::~Processor() { Stop(); }

void Processor::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (delivery_.joinable() && delivery_.get_id() != std::this_thread::get_id()) delivery_.join();
}

bool Processor::DisableInterrupts() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(lock_);
  if (holder_ == self) return false;
  changed_.wait(hold, [this] { return holder_ == std::thread::id{}; });
  holder_ = self;
  return true;
}

void Processor::EnableInterrupts() { ReleaseIfHeld(); }

void Processor::ReleaseIfHeld() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (holder_ != std::this_thread::get_id()) return;
    holder_ = std::thread::id{};
  }
  // Waiting disablers and the delivery thread compete for the flag.
  changed_.notify_all();
}

bool Processor::HeldByCaller() const {
  std::lock_guard<std::mutex> hold(lock_);
  return holder_ == std::this_thread::get_id();
}

void Processor::LoadInterruptTable(std::uint32_t base, std::uint16_t limit) {
  std::lock_guard<std::mutex> hold(lock_);
  tableBase_ = base;
  tableLimit_ = limit;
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
  changed_.notify_all();
}

bool Processor::HasDispatcher() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<bool>(dispatcher_);
}

void Processor::Wake() {
  // Taking the lock orders this wake-up after the delivery thread's last look
  // at the controller, so no request is missed.
  std::lock_guard<std::mutex> hold(lock_);
  changed_.notify_all();
}

std::uint64_t Processor::Delivered() const {
  std::lock_guard<std::mutex> hold(lock_);
  return delivered_;
}

bool Processor::CanDeliver() const {
  // With an empty table the request stays pending: the next fault resets the board anyway.
  return holder_ == std::thread::id{} && dispatcher_ && !TableEmptyLocked() && pic_->HasRequest();
}

void Processor::DeliveryLoop() {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> hold(lock_);
  while (true) {
    changed_.wait(hold, [this] { return stopping_ || CanDeliver(); });
    if (stopping_) return;
    const int vector = pic_->Acknowledge();
    if (vector < 0) continue;
    holder_ = self;  // the handler runs with the flag clear, as after an interrupt gate
    ++delivered_;
    const std::function<void(int)> dispatcher = dispatcher_;
    hold.unlock();
    dispatcher(vector);
    hold.lock();
    if (holder_ == self) holder_ = std::thread::id{};  // iret restores the flag
    changed_.notify_all();
  }
}

}  // namespace board
