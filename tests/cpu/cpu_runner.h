// The board's processor running on a thread of its own, while the test acts
// on the board beside it; stopped if the test leaves early.
#pragma once

#include <atomic>
#include <thread>

#include "board/cpu.h"

namespace cputest {

class Runner {
 public:
  explicit Runner(board::X86Cpu& cpu) : cpu_(cpu), thread_([this] {
    result_ = cpu_.Run();
    done_ = true;
  }) {}
  ~Runner() {
    if (!done_) cpu_.RequestStop();
    Join();
  }
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  board::CpuRunResult Join() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  [[nodiscard]] bool Done() const { return done_; }

 private:
  board::X86Cpu& cpu_;
  board::CpuRunResult result_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace cputest
