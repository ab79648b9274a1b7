// The processor's one interrupt flag and interrupt delivery from the 8259 pair.
// Covers: delivery with the flag held by the delivery thread, none while a
// thread holds the flag or the descriptor table is empty, one interrupt at a
// time, a stop that waits for a running handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "board/pic.h"
#include "board/processor.h"

namespace {

using namespace std::chrono_literals;

class Delivery : public ::testing::Test {
 protected:
  Delivery() {
    pic_.SetOutputListener([this] { cpu_.Wake(); });
    cpu_.SetDispatcher([this](int vector) {
      heldInHandler_ = cpu_.HeldByCaller();
      if (++running_ > 1) overlapped_ = true;
      std::this_thread::sleep_for(1ms);
      --running_;
      vectors_.push_back(vector);
      delivered_ = static_cast<int>(vectors_.size());
    });
    pic_.MasterPorts().Write8(1, 0x00);
    pic_.SlavePorts().Write8(1, 0x00);
  }
  ~Delivery() override { cpu_.Stop(); }

  bool WaitDelivered(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (delivered_ < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return delivered_ >= count;
  }
  void Eoi() { pic_.MasterPorts().Write8(0, 0x20); }

  board::PicPair pic_;
  board::Processor cpu_{&pic_};
  std::vector<int> vectors_;  // written by the delivery thread only; read after it is seen done
  std::atomic<int> delivered_{0};
  std::atomic<int> running_{0};
  std::atomic<bool> overlapped_{false};
  std::atomic<bool> heldInHandler_{false};
};

TEST_F(Delivery, handler_runs_holding_the_flag_one_interrupt_at_a_time) {
  pic_.SetLine(3, true);
  pic_.SetLine(4, true);
  ASSERT_TRUE(WaitDelivered(1));
  EXPECT_TRUE(heldInHandler_);
  Eoi();  // line 3 done; line 4 was held back by the in-service bit
  ASSERT_TRUE(WaitDelivered(2));
  Eoi();
  cpu_.Stop();
  EXPECT_EQ(vectors_, (std::vector<int>{0x0B, 0x0C}));
  EXPECT_FALSE(overlapped_);
}

TEST_F(Delivery, nothing_is_delivered_while_a_thread_holds_the_flag) {
  EXPECT_TRUE(cpu_.DisableInterrupts());
  EXPECT_FALSE(cpu_.DisableInterrupts());  // again: no-op, reports the flag already clear
  pic_.SetLine(4, true);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(delivered_, 0);
  cpu_.EnableInterrupts();
  EXPECT_TRUE(WaitDelivered(1));
}

TEST_F(Delivery, nothing_is_delivered_through_an_empty_descriptor_table) {
  cpu_.LoadInterruptTable(0, 0);
  EXPECT_TRUE(cpu_.DescriptorTableEmpty());
  pic_.SetLine(4, true);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(delivered_, 0);
  cpu_.LoadInterruptTable(0, board::Processor::kPowerOnTableLimit);
  cpu_.Wake();
  EXPECT_TRUE(WaitDelivered(1));
}

TEST(InterruptFlag, enabling_from_a_thread_that_does_not_hold_it_changes_nothing) {
  board::Processor cpu;
  cpu.DisableInterrupts();
  std::thread([&] {
    cpu.EnableInterrupts();
    EXPECT_FALSE(cpu.HeldByCaller());
  }).join();
  EXPECT_TRUE(cpu.HeldByCaller());
  cpu.ReleaseIfHeld();
  EXPECT_FALSE(cpu.HeldByCaller());
}

TEST(InterruptFlag, a_waiting_thread_gets_the_flag_when_the_holder_releases_it) {
  board::Processor cpu;
  cpu.DisableInterrupts();
  std::atomic<bool> got{false};
  std::thread other([&] {
    cpu.DisableInterrupts();
    got = true;
    cpu.EnableInterrupts();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got);
  cpu.EnableInterrupts();
  other.join();
  EXPECT_TRUE(got);
}

}  // namespace
