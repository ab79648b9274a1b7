// Interrupt delivery on a board: vectors, the interrupt context, and the one
// interrupt flag shared by all threads.
// Covers: master and slave lines reaching their vectors, the vector word at
// byte 40, save/restore of a vector, no handler while any thread holds
// interrupts disabled, a second disabling thread waiting, the kernel's
// default handler ending an unclaimed interrupt.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/interrupts.h"
#include "platform/kernel.h"
#include "platform/x86.h"
#include "tests/platform/board_fixture.h"

namespace {

constexpr int kNonSpecificEoi = 0x20;

std::atomic<int> handled{0};
std::atomic<std::uint32_t> lastVectorWord{0};
HANDLE handledEvent = 0;

// A handler as the loader writes one: read the vector word, end the interrupt, signal.
void CountingHandler(InterruptContext* context) {
  EnterInterrupt();
  std::uint32_t word = 0;
  std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(context) + 40, sizeof word);
  lastVectorWord = word;
  if (word >= 0x70) rtl::_outp(0xA0, kNonSpecificEoi);
  rtl::_outp(0x20, kNonSpecificEoi);
  ++handled;
  SetEvent(handledEvent);
  LeaveInterrupt();
}

class Interrupts : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    handled = 0;
    lastVectorWord = 0;
    handledEvent = CreateEventA(nullptr, 0, 0, nullptr);
  }
  void TearDown() override {
    CloseHandle(handledEvent);
    BoardTest::TearDown();
  }
  // Installs the handler on the line's vector and opens the line's mask.
  void Claim(int irq, int vector) {
    ASSERT_EQ(SetInterruptHandler(vector, CountingHandler), 1);
    if (irq < 8) {
      rtl::_outp(0x21, rtl::_inp(0x21) & ~(1 << irq));
    } else {
      rtl::_outp(0xA1, rtl::_inp(0xA1) & ~(1 << (irq - 8)));
      rtl::_outp(0x21, rtl::_inp(0x21) & ~(1 << 2));
    }
  }
  void Pulse(int irq) {
    Board().Pic().SetLine(irq, true);
    Board().Pic().SetLine(irq, false);
  }
};

struct LineCase {
  const char* name;
  int irq;
  int vector;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class InterruptLines : public Interrupts, public ::testing::WithParamInterface<LineCase> {};

TEST_P(InterruptLines, line_reaches_its_vector_with_the_vector_word_at_byte_40) {
  Claim(GetParam().irq, GetParam().vector);
  Pulse(GetParam().irq);
  ASSERT_EQ(WaitForSingleObject(handledEvent, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(lastVectorWord.load(), static_cast<std::uint32_t>(GetParam().vector));
  EXPECT_EQ(Board().Pic().InService(), 0);  // the handler's end of interrupt reached both chips
}

INSTANTIATE_TEST_SUITE_P(Lines, InterruptLines,
                         ::testing::Values(LineCase{"com1_line4", 4, 12}, LineCase{"com2_line3", 3, 11},
                                           LineCase{"slave_line9", 9, 0x71},
                                           LineCase{"slave_line15", 15, 0x77}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interrupts, no_handler_runs_while_a_thread_holds_interrupts_disabled) {
  Claim(4, 12);
  const std::uint32_t flags = SaveFlagsAndDisable();
  EXPECT_TRUE(flags & kFlagsInterruptEnable);
  EXPECT_FALSE(InterruptsEnabled());
  Pulse(4);
  Sleep(50);
  EXPECT_EQ(handled.load(), 0);
  // Disabling again on the same thread is a no-op that reports IF clear.
  EXPECT_FALSE(SaveFlagsAndDisable() & kFlagsInterruptEnable);
  RestoreFlags(flags);
  EXPECT_TRUE(InterruptsEnabled());
  EXPECT_EQ(WaitForSingleObject(handledEvent, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(handled.load(), 1);
}

TEST_F(Interrupts, second_thread_disabling_waits_for_the_first_to_enable) {
  DisableInterrupts();
  std::atomic<bool> otherHolds{false};
  std::thread other([&] {
    DisableInterrupts();
    otherHolds = true;
    EnableInterrupts();
  });
  Sleep(50);
  EXPECT_FALSE(otherHolds);
  EnableInterrupts();
  other.join();
  EXPECT_TRUE(otherHolds);
}

TEST_F(Interrupts, handler_holds_the_flag_so_other_threads_wait_for_it) {
  static std::atomic<bool> inHandler{false};
  static std::atomic<bool> release{false};
  auto slowHandler = [](InterruptContext*) {
    inHandler = true;
    while (!release) Sleep(1);
    rtl::_outp(0x20, kNonSpecificEoi);
    inHandler = false;
  };
  Claim(4, 12);
  ASSERT_EQ(SetInterruptHandler(12, slowHandler), 1);
  inHandler = false;
  release = false;
  Pulse(4);
  while (!inHandler) Sleep(1);
  std::atomic<bool> disabled{false};
  std::thread other([&] {
    const std::uint32_t flags = SaveFlagsAndDisable();
    disabled = true;
    EXPECT_FALSE(inHandler);
    RestoreFlags(flags);
  });
  Sleep(30);
  EXPECT_FALSE(disabled);
  release = true;
  other.join();
  EXPECT_TRUE(disabled);
}

TEST_F(Interrupts, restore_puts_back_the_saved_handler_and_the_kernel_default_ends_the_interrupt) {
  InterruptSaveRecord saved{};
  ASSERT_EQ(GetInterruptHandler(12, &saved), 1);  // the kernel's own
  Claim(4, 12);
  ASSERT_EQ(RestoreInterruptHandler(12, &saved), 1);
  Pulse(4);
  Sleep(50);
  EXPECT_EQ(handled.load(), 0);
  EXPECT_EQ(Board().Pic().InService(), 0);  // ended by the default handler: the line stays usable
  ASSERT_EQ(SetInterruptHandler(12, CountingHandler), 1);
  Pulse(4);
  EXPECT_EQ(WaitForSingleObject(handledEvent, 5000), WAIT_OBJECT_0);
}

TEST_F(Interrupts, out_of_range_vectors_and_null_arguments_fail) {
  InterruptSaveRecord saved{};
  EXPECT_EQ(GetInterruptHandler(256, &saved), 0);
  EXPECT_EQ(GetInterruptHandler(-1, &saved), 0);
  EXPECT_EQ(GetInterruptHandler(12, nullptr), 0);
  EXPECT_EQ(SetInterruptHandler(256, CountingHandler), 0);
  EXPECT_EQ(SetInterruptHandler(12, nullptr), 0);
  EXPECT_EQ(RestoreInterruptHandler(300, &saved), 0);
}

}  // namespace
