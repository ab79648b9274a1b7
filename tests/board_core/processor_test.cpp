// The processor's one interrupt flag and interrupt delivery from the 8259 pair.
// Covers: delivery with the flag held by the delivering thread, none while a
// thread holds the flag or the descriptor table is empty, one interrupt at a
// time, a stop that waits for a running handler, and which thread takes a
// request: the one that made it deliverable, where that is safe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "board/clock.h"
#include "board/event_loop.h"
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

// --- Which thread runs the handler ---

enum class Raiser : std::uint8_t {
  kLoopRound,    // a device raises its line in a round of the board's loop
  kFlagRelease,  // the request waited while a thread held the flag
  kPlainThread,  // a line driven by hand outside any loop
};
enum class Runner : std::uint8_t { kLoopThread, kReleasingThread, kDeliveryThread };

struct TakerCase {
  const char* name;
  Raiser raiser;
  Runner runner;
};
void PrintTo(const TakerCase& c, std::ostream* os) { *os << c.name; }

class InterruptTaker : public ::testing::TestWithParam<TakerCase> {};

TEST_P(InterruptTaker, the_thread_that_made_the_request_deliverable_takes_it) {
  const TakerCase& c = GetParam();
  board::PicPair pic;
  board::Processor cpu(&pic);
  board::Clock clock(1.0);
  board::EventLoop loop(clock);
  pic.SetOutputListener([&] { cpu.Wake(); });
  loop.SetBoundary([&] { cpu.DeliverPending(); });
  std::atomic<bool> ran{false};
  std::thread::id handlerThread;
  cpu.SetDispatcher([&](int) {
    handlerThread = std::this_thread::get_id();
    ran = true;
  });
  pic.MasterPorts().Write8(1, 0x00);  // every line unmasked

  std::thread::id loopThread;
  std::thread::id releasingThread;
  const std::thread::id raisingThread = std::this_thread::get_id();
  switch (c.raiser) {
    case Raiser::kLoopRound: {
      const board::EventLoop::Id timer = loop.AddTimer([&] {
        loopThread = std::this_thread::get_id();
        pic.SetLine(4, true);
      });
      loop.Arm(timer, 0);
      break;
    }
    case Raiser::kFlagRelease:
      std::thread([&] {
        cpu.DisableInterrupts();
        pic.SetLine(4, true);
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(ran);
        releasingThread = std::this_thread::get_id();
        cpu.EnableInterrupts();
        EXPECT_TRUE(ran);  // taken before the release returned
      }).join();
      break;
    case Raiser::kPlainThread:
      pic.SetLine(4, true);
      break;
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ran && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(ran);
  loop.Stop();
  cpu.Stop();
  switch (c.runner) {
    case Runner::kLoopThread: EXPECT_EQ(handlerThread, loopThread); break;
    case Runner::kReleasingThread: EXPECT_EQ(handlerThread, releasingThread); break;
    case Runner::kDeliveryThread: EXPECT_NE(handlerThread, raisingThread); break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, InterruptTaker,
    ::testing::Values(TakerCase{"raised_in_a_loop_round_taken_at_its_boundary", Raiser::kLoopRound, Runner::kLoopThread},
                      TakerCase{"waiting_for_the_flag_taken_by_whoever_releases_it", Raiser::kFlagRelease,
                                Runner::kReleasingThread},
                      TakerCase{"raised_by_hand_taken_by_the_delivery_thread", Raiser::kPlainThread,
                                Runner::kDeliveryThread}),
    ::testing::PrintToStringParamName());

}  // namespace
