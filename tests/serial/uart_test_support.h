// Helpers shared by the UART model and back-end tests: a back-end that
// records what the UART sends, and byte movers that use the register file as
// a driver polling the chip would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "board/uart16550.h"
#include "board/uart16550_regs.h"

namespace serial_test {

// Keeps every transmitted byte with the board time it left the line.
class RecordingBackend final : public board::UartBackend {
 public:
  explicit RecordingBackend(const board::Clock& clock) : clock_(clock) {}

  void Start(board::Uart16550&) override {}
  Flow Transmit(std::uint8_t byte) override {
    std::lock_guard guard(lock_);
    bytes_.push_back(static_cast<char>(byte));
    times_.push_back(clock_.NowMicros());
    arrived_.notify_all();
    return Flow::kTaken;
  }
  void Stop() override {}

  // Waits (host time, generous) until count bytes were sent; returns them.
  std::string WaitFor(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(lock_);
    arrived_.wait_for(lock, limit, [&] { return bytes_.size() >= count; });
    return bytes_;
  }
  std::uint64_t TimeOf(std::size_t index) {
    std::lock_guard guard(lock_);
    return index < times_.size() ? times_[index] : 0;
  }

 private:
  const board::Clock& clock_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::string bytes_;
  std::vector<std::uint64_t> times_;
};

// Programs divisor and line control as a driver does.
inline void SetLine(board::Uart16550& uart, std::uint16_t divisor, std::uint8_t lineControl) {
  using namespace board::uart;
  uart.Write8(kLcr, kLcrDlab);
  uart.Write8(kDll, static_cast<std::uint8_t>(divisor & 0xFF));
  uart.Write8(kDlm, static_cast<std::uint8_t>(divisor >> 8));
  uart.Write8(kLcr, lineControl);
}

// Sends text by polling THRE, as a driver without interrupts would.
inline void SendPolled(board::Uart16550& uart, const std::string& text) {
  using namespace board::uart;
  for (char c : text) {
    while (!(uart.Read8(kLsr) & kLsrThrEmpty)) std::this_thread::yield();
    uart.Write8(kThr, static_cast<std::uint8_t>(c));
  }
}

// Reads count bytes by polling DR; gives up after a generous host-time limit.
inline std::string ReceivePolled(board::Uart16550& uart, std::size_t count,
                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
  using namespace board::uart;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.size() < count && std::chrono::steady_clock::now() < deadline) {
    if (uart.Read8(kLsr) & kLsrDataReady) {
      text.push_back(static_cast<char>(uart.Read8(kRbr)));
    } else {
      std::this_thread::yield();
    }
  }
  return text;
}

}  // namespace serial_test
